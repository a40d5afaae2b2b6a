// The host's frame around the real plug-in (dlopen of libCBpDecom.so) on a real server:
// closing the frame during a run asks, keeps the window until the run has ended, then closes
// the frame, unloads the plug-in and frees the form.
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "host/ui/dialogs.h"
#include "host/ui/tfrmformaprocesos.h"
#include "host/ui/tnudbqbe.h"
#include "hostapp/hostwindow.h"
#include "hostapp/pluginlibrary.h"
#include "tests/support/harness/server_process.h"

namespace {

// Scripted answers; a hook runs once when a box with the given start of text is shown.
class HookedDialogs : public hostfw::ScriptedDialogs {
public:
    hostfw::DialogButton ask(hostfw::DialogKind kind, const QString& title, const QString& text,
                             const std::vector<hostfw::DialogButton>& buttons) override
    {
        const auto answer = ScriptedDialogs::ask(kind, title, text, buttons);
        if (hook && text.startsWith(hookText))
            std::exchange(hook, nullptr)();
        return answer;
    }
    QString hookText;
    std::function<void()> hook;
};

TEST(HostFrame, ClosingDuringARunWaitsForItsEndThenUnloads)
{
    harness::DemoServerProcess server(harness::DemoSize{300, 60});
    ASSERT_TRUE(server.running());
    auto scripted = std::make_unique<HookedDialogs>();
    HookedDialogs* dialogs = scripted.get();
    auto previous = hostfw::installDialogs(std::move(scripted));

    hostapp::PluginLibrary plugin(QStringLiteral(CBP_BINARY_DIR "/lib/libCBpDecom.so"));
    const hostapp::Session session{QStringLiteral("DCOM"),
                                   QStringLiteral("NUBIRO"),
                                   server.computerName(),
                                   QStringLiteral("DEMO"),
                                   harness::demoPassword(),
                                   QStringLiteral("1"),
                                   QString(),
                                   QString()};
    const uint32_t handle = plugin.load(session);
    ASSERT_NE(0u, handle);
    auto window = std::make_unique<hostapp::HostWindow>(plugin);
    ASSERT_TRUE(window->embed(handle));
    window->show();
    QPointer<QWidget> form = window->form();
    ASSERT_TRUE(qobject_cast<TFrmFormaProcesos*>(form.data()));

    form->findChild<QLineEdit*>(QStringLiteral("EdtValor"))->setText(QStringLiteral("10"));
    auto* qbe = form->findChild<TNUDBQbe*>(QStringLiteral("NUDBQbe1"));
    qbe->setCriteriaSource([](TNUDBQbe&, const std::vector<hostfw::QbeField>&) {
        return std::optional<std::vector<hostfw::Criterion>>(std::vector<hostfw::Criterion>{});
    });
    qbe->click();

    bool keptDuringTheRun = false;
    dialogs->hookText = QStringLiteral("Podrá consultar");
    dialogs->hook = [&] {
        dialogs->script(hostfw::DialogButton::Yes); // close when the run ends
        window->close();
        keptDuringTheRun = window->isVisible() && !form.isNull() && form->isVisible();
    };
    dialogs->script(hostfw::DialogButton::Yes); // the run's confirmation
    form->findChild<QPushButton*>(QStringLiteral("BitBtnAcepta"))->click();
    EXPECT_TRUE(keptDuringTheRun);
    QStringList texts;
    for (const auto& r : dialogs->records())
        texts << r.text;
    ASSERT_EQ(4, texts.size()) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts[2].contains(QStringLiteral("sigue en proceso en el servidor")));
    EXPECT_TRUE(texts[3].endsWith(QStringLiteral("Proceso Terminado Exitosamente.")));

    // Once the Accept handler has returned: the frame closes and the unload frees the form.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 5000));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(plugin.loaded());
    window.reset();
    hostfw::installDialogs(std::move(previous));
}

} // namespace
