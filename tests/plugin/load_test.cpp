// The load and unload entry points through the built library, signed in against the real
// nbpdecom-server on loopback: what the session globals receive, the parameter-8 and
// parameter-9 splits in both string forms, the window handle, resizing, failed loads and
// repeated load/unload cycles.
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include "host/app/globals.h"
#include "host/app/pluginevents.h"
#include "host/app/tapplication.h"
#include "host/ole/bstr.h"
#include "host/ui/dialogs.h"
#include "plugin_library.h"
#include "tests/support/harness/server_process.h"

namespace {

using testplugin::plugin;
using testplugin::u16;

// Selects which of the two load exports a test calls. Most tests run under both, since the two
// must leave the same session state.
enum class Form { Bstr, Wide };

const char* nameOf(Form f)
{
    return f == Form::Bstr ? "NOpLoadDll" : "NOpLoadDllW";
}

// The eight string arguments of a load, in the order they are passed, with defaults that sign in
// successfully once SetUp has filled in servidor. Tests change single fields and leave the rest
// valid.
struct Session {
    QString protocolo = QStringLiteral("DCOM");
    QString alias = QStringLiteral("NUBIRO");
    QString servidor;
    QString usuario = QStringLiteral("DEMO");
    QString clave = harness::demoPassword();
    QString empresa = QStringLiteral("1");
    QString parametros;
    QString versionFecha = QStringLiteral("7.1.0;24/12/2026");
};

// Calls the chosen load entry point. With BSTRs it also checks that the caller's strings come
// back untouched and that the module freed its own copies.
uint32_t load(Form form, const Session& s)
{
    // The u16 pointers refer to the strings inside s, which outlive the call, so no copies are
    // needed here.
    if (form == Form::Wide)
        return plugin().NOpLoadDllW(7, u16(s.protocolo), u16(s.alias), u16(s.servidor),
                                    u16(s.usuario), u16(s.clave), u16(s.empresa), u16(s.parametros),
                                    u16(s.versionFecha));
    const QString texts[] = {s.protocolo, s.alias,   s.servidor,   s.usuario,
                             s.clave,     s.empresa, s.parametros, s.versionFecha};
    std::vector<hostfw::BStr> b;
    for (const QString& t : texts)
        b.emplace_back(t);
    // Counted after the caller's eight BSTRs exist, so an equal count after the call means that
    // whatever the module allocated was freed again.
    const long long live = hostfw::bstrLiveCount();
    const uint32_t h = plugin().NOpLoadDll(7, b[0].get(), b[1].get(), b[2].get(), b[3].get(),
                                           b[4].get(), b[5].get(), b[6].get(), b[7].get());
    EXPECT_EQ(hostfw::bstrLiveCount(), live) << "the module's copies were not freed";
    // The number 7 is argument 1, so b[0] is argument 2; hence i + 2 in the message.
    for (size_t i = 0; i < b.size(); ++i)
        EXPECT_EQ(b[i].text(), texts[i]) << "argument " << i + 2 << " changed";
    return h;
}

// One server process serves the whole suite, while every test gets its own session defaults, reset
// globals, scripted dialogs and component baseline. The plugin itself stays loaded between tests,
// so each TearDown has to unload whatever form the test left.
class PluginLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new harness::DemoServerProcess();
        ASSERT_TRUE(server_->running()) << server_->errors().toStdString();
    }
    static void TearDownTestSuite()
    {
        // Unloads while the server is still running, so that a form left over can still reach it.
        plugin().NOpUnLoadDll();
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server_ && server_->running());
        hostfw::resetSessionGlobals();
        // Ownership passes to installDialogs; the raw pointer is kept only to read the records and
        // is valid while these dialogs stay installed.
        dialogs_ = new hostfw::ScriptedDialogs;
        previous_ = hostfw::installDialogs(std::unique_ptr<hostfw::Dialogs>(dialogs_));
        // Baseline for the leak checks: after an unload or a failed load the count must be back at
        // this value.
        components_ = Application()->ComponentCount();
        session_.servidor = server_->computerName();
    }
    void TearDown() override
    {
        // The unload comes first: the form must be gone before components are counted, and a
        // dialog raised by the unload must still reach the scripted set.
        plugin().NOpUnLoadDll();
        EXPECT_EQ(Application()->ComponentCount(), components_);
        hostfw::installDialogs(std::move(previous_));
    }
    // Loads and expects success; returns the form the handle names.
    QWidget* loadOk(Form form, const Session& s)
    {
        // The handle is a window id, and QWidget::find turns it back into the widget because
        // plugin and test share one Qt in one process. A zero handle records a failure and gives
        // nullptr, so callers assert on the result.
        const uint32_t h = load(form, s);
        EXPECT_NE(h, 0u) << dialogText().toStdString();
        return h ? QWidget::find(WId(h)) : nullptr;
    }
    QString dialogText() const
    {
        QString all;
        for (const auto& r : dialogs_->records())
            all += r.text + QLatin1Char('\n');
        return all;
    }

    static harness::DemoServerProcess* server_;
    hostfw::ScriptedDialogs* dialogs_ = nullptr;
    std::unique_ptr<hostfw::Dialogs> previous_;
    int components_ = 0;
    Session session_;
};

harness::DemoServerProcess* PluginLoad::server_ = nullptr;

TEST_F(PluginLoad, StoresTheSessionAndReturnsTheHiddenForm)
{
    for (Form f : {Form::Bstr, Form::Wide}) {
        SCOPED_TRACE(nameOf(f));
        // The globals are not reset between the two passes, so the alias differs (ALIAS-0, then
        // ALIAS-1); a value left from the first pass cannot satisfy the second.
        session_.alias = QStringLiteral("ALIAS-%1").arg(int(f));
        QWidget* w = loadOk(f, session_);
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(gStProtocolo, QStringLiteral("DCOM"));
        EXPECT_EQ(gStAliasCnx, session_.alias);
        EXPECT_EQ(gStParSrv, session_.servidor);
        EXPECT_EQ(gStParUsu, QStringLiteral("DEMO"));
        EXPECT_EQ(gStParPas, session_.clave);
        EXPECT_EQ(gStParEmp, QStringLiteral("1"));
        // Parameter 9 is "7.1.0;24/12/2026": the part before the semicolon goes to the version,
        // the part after it to the date.
        EXPECT_EQ(gStVersionCliente, QStringLiteral("7.1.0"));
        EXPECT_EQ(gStFechaCliente, QStringLiteral("24/12/2026"));
        EXPECT_EQ(gStServerGUID, QStringLiteral("{153CB58C-D6E7-4A4C-91BF-5B8A5C80EDD2}"));
        EXPECT_EQ(gStServerName, QStringLiteral("NBpDecom.NBpDecomDmr"));
        EXPECT_EQ(gStServerGUIDNet, QStringLiteral("{03969A32-E845-49C4-A0A4-15845A6C4A7F}"));
        EXPECT_EQ(gStServerNameNet, QStringLiteral("NBpDecomBD.NBpDecom"));
        EXPECT_EQ(gStPublicKeyToken, QString::fromUtf16(plugin().getServerPublicTW(nullptr)));
        EXPECT_TRUE(dialogs_->records().empty()) << dialogText().toStdString();
        plugin().NOpUnLoadDll();
    }
}

// One input for parameter 8 with the list and the gStParHpv text it must produce. A missing list
// is a different result from an empty one, hence the optional.
struct Param8Case {
    const char* name;
    QString input;
    std::optional<QStringList> items; // nullopt: no list created
    QString hpv;
};

// Blanks separate the items and double quotes hold one together. The quoted AND item goes to
// gStParHpv instead of the list; a bare "and" is dropped from the list and does not replace that
// text. Input of blanks alone creates no list but is stored in gStParHpv as it is.
TEST_F(PluginLoad, SplitsParameterEight)
{
    // Each piece is three characters ("p0 " to "p6 "), so 14000 of them make 42000, well past
    // 32767, the top of a signed 16-bit counter. The quoted item comes last, so it is found only
    // if the split runs to the very end.
    QString longText;
    for (int i = 0; i < 14000; ++i)
        longText += QStringLiteral("p%1 ").arg(i % 7);
    longText += QStringLiteral("\"AND COD_EMPL = 5\"");
    ASSERT_GT(longText.size(), 40000);
    QStringList longItems;
    for (int i = 0; i < 14000; ++i)
        longItems << QStringLiteral("p%1").arg(i % 7);

    const Param8Case cases[] = {
        {"empty", QString(), std::nullopt, QString()},
        {"blanks", QStringLiteral("    "), std::nullopt, QStringLiteral("    ")},
        {"quoted AND and a bare and", QStringLiteral("X \"AND A = 1\" and b = 2"),
         QStringList{"X", "b", "=", "2"}, QStringLiteral("AND A = 1")},
        {"unterminated quote", QStringLiteral("\"unterminated"), QStringList{"", "unterminated"},
         QString()},
        {"no AND item", QStringLiteral("uno dos"), QStringList{"uno", "dos"}, QString()},
        {"past the 16-bit counter", longText, longItems, QStringLiteral("AND COD_EMPL = 5")},
    };
    for (Form f : {Form::Bstr, Form::Wide}) {
        for (const Param8Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(f)) + ": " + c.name);
            // Needed for each case: a list from the case before would survive the unload and hide
            // that none was created.
            hostfw::resetSessionGlobals();
            session_.parametros = c.input;
            ASSERT_NE(loadOk(f, session_), nullptr);
            EXPECT_EQ(gSlParams.has_value(), c.items.has_value());
            // Both are tested again because the EXPECT above does not stop the test, and an empty
            // optional must not be dereferenced.
            if (c.items && gSlParams) {
                EXPECT_EQ(*gSlParams, *c.items);
            }
            EXPECT_EQ(gStParHpv, c.hpv);
            plugin().NOpUnLoadDll();
        }
    }
}

// There is no reset between the loads, so the list from "a b" must survive both the unload and the
// second load, while gStParHpv takes the new blanks. Using a different form each time shows that
// both work on the same globals.
TEST_F(PluginLoad, BlankParameterEightKeepsTheEarlierList)
{
    session_.parametros = QStringLiteral("a b");
    ASSERT_NE(loadOk(Form::Wide, session_), nullptr);
    plugin().NOpUnLoadDll();
    session_.parametros = QStringLiteral("  ");
    ASSERT_NE(loadOk(Form::Bstr, session_), nullptr);
    ASSERT_TRUE(gSlParams.has_value());
    EXPECT_EQ(*gSlParams, (QStringList{"a", "b"}));
    EXPECT_EQ(gStParHpv, QStringLiteral("  "));
}

// Only the first two fields count: "a;b;c" gives "a" and "b". The globals are not reset between
// rows, so the order matters: "ab;" after "ab;cd" must clear the date, and the empty row after
// "solo" must clear the version.
TEST_F(PluginLoad, SplitsParameterNine)
{
    struct Row {
        const char* in;
        const char* version;
        const char* fecha;
    };
    const Row rows[] = {{"ab;cd", "ab", "cd"},
                        {"ab;", "ab", ""},
                        {"a;b;c", "a", "b"},
                        {"solo", "solo", ""},
                        {"", "", ""}};
    for (Form f : {Form::Bstr, Form::Wide}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(nameOf(f)) + ": " + r.in);
            session_.versionFecha = QString::fromUtf8(r.in);
            ASSERT_NE(loadOk(f, session_), nullptr);
            EXPECT_EQ(gStVersionCliente, QString::fromUtf8(r.version));
            EXPECT_EQ(gStFechaCliente, QString::fromUtf8(r.fecha));
            plugin().NOpUnLoadDll();
        }
    }
}

TEST_F(PluginLoad, ResizesTheLoadedForm)
{
    QWidget* w = loadOk(Form::Wide, session_);
    ASSERT_NE(w, nullptr);
    const QSize start = w->size();

    plugin().CambiarTamano(800, 600);
    const QSize byNumbers = w->size();
    // Back to the starting size, so the text form has to do the resize itself rather than find it
    // already done.
    w->resize(start);
    plugin().CambiarTamanoW(u"800", u"600");
    EXPECT_EQ(w->size(), byNumbers);
    EXPECT_NE(byNumbers, start);

    plugin().CambiarAltura(450);
    // Baseline for the bad texts below; the height call's own result is not checked against a
    // number.
    const QSize afterHeight = w->size();

    // Text that is not a decimal integer: the conversion error is shown, nothing resizes.
    for (const char16_t* bad : {u"80x", u"", u"1.5"}) {
        dialogs_->clear();
        // The width is valid and only the height is bad, so an unchanged size shows that neither
        // is applied unless both convert.
        plugin().CambiarTamanoW(u"640", bad);
        EXPECT_EQ(w->size(), afterHeight);
        ASSERT_EQ(dialogs_->records().size(), 1u);
        EXPECT_EQ(dialogs_->records()[0].kind, hostfw::DialogKind::Error);
        EXPECT_EQ(dialogs_->records()[0].text,
                  QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf16(bad)));
    }

    // After unload the exports have no form: nothing happens.
    plugin().NOpUnLoadDll();
    dialogs_->clear();
    plugin().CambiarTamano(300, 200);
    // With a form loaded these texts would raise the conversion error; without one they are not
    // looked at.
    plugin().CambiarTamanoW(u"x", u"y");
    plugin().CambiarAltura(10);
    EXPECT_TRUE(dialogs_->records().empty());
}

TEST_F(PluginLoad, UnloadFreesEverythingAndMayRunTwice)
{
    // QPointer turns null when the widget is destroyed, so the test can see the deletion without
    // touching freed memory.
    QPointer<QWidget> form = loadOk(Form::Bstr, session_);
    ASSERT_TRUE(form);
    EXPECT_GT(Application()->ComponentCount(), components_);

    // The notice comes while the form still exists, so a monitor can let go of it.
    int notices = 0;
    bool formAliveAtNotice = false;
    const auto c = QObject::connect(PluginEvents(), &TPluginEvents::unloading, [&](QObject* f) {
        ++notices;
        formAliveAtNotice = f && f == form.data();
    });
    plugin().NOpUnLoadDll();
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(formAliveAtNotice);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(Application()->ComponentCount(), components_);

    plugin().NOpUnLoadDll(); // nothing left: no notice, no crash
    EXPECT_EQ(notices, 1);
    // The lambda refers to locals of this test, and TearDown unloads the form loaded below, so the
    // connection must end before the test returns.
    QObject::disconnect(c);

    // The session globals keep their values after unload.
    EXPECT_EQ(gStParUsu, QStringLiteral("DEMO"));

    // A new load after unload works.
    QPointer<QWidget> again = loadOk(Form::Wide, session_);
    EXPECT_TRUE(again);
}

// The second load comes without an unload between. The module holds one form at a time, so the
// first must be destroyed; TearDown then unloads the second.
TEST_F(PluginLoad, LoadOverALiveLoadFreesTheFirst)
{
    QPointer<QWidget> first = loadOk(Form::Wide, session_);
    ASSERT_TRUE(first);
    QPointer<QWidget> second = loadOk(Form::Wide, session_);
    ASSERT_TRUE(second);
    EXPECT_TRUE(first.isNull());
}

TEST_F(PluginLoad, FailedLoadsShowTheServerTextAndGiveNoWindow)
{
    struct Case {
        const char* name;
        QString server;
        QString password;
        // Empty for the unreachable server: its message only has to be present, its wording is not
        // fixed.
        QString expected; // part of the dialog's text
    };
    const harness::ClosedPort down;
    ASSERT_GT(down.port(), 0);
    const Case cases[] = {
        {"wrong password", server_->computerName(), QStringLiteral("no-es-la-clave"),
         QStringLiteral("Usuario o contraseña no válidos")},
        {"server down", down.computerName(), session_.clave, QString()},
    };
    for (Form f : {Form::Bstr, Form::Wide}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(f)) + ": " + c.name);
            dialogs_->clear();
            // Changes go into a copy, so session_ stays valid for the good load at the end.
            Session s = session_;
            s.servidor = c.server;
            s.clave = c.password;
            // Calls load directly, because loadOk would record the expected zero as a failure.
            EXPECT_EQ(load(f, s), 0u);
            const auto records = dialogs_->records();
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].kind, hostfw::DialogKind::Error);
            EXPECT_FALSE(records[0].text.isEmpty());
            if (!c.expected.isEmpty()) {
                EXPECT_TRUE(records[0].text.contains(c.expected)) << records[0].text.toStdString();
            }
            EXPECT_FALSE(records[0].text.contains(c.password)) << "the password is shown";
            // Nothing of the failed load is left behind; unload is harmless.
            EXPECT_EQ(Application()->ComponentCount(), components_);
            plugin().NOpUnLoadDll();
        }
    }
    // A good load after the failures works.
    EXPECT_NE(loadOk(Form::Wide, session_), nullptr);
}

// Forms alternate, BSTR on even rounds and wide on odd ones, and parameter 8 carries the round
// number: round 3 passes C3 "AND COD_EMPL = 3" and must store that AND text, not round 2's.
// Components are compared after every round, live BSTRs once at the end, where a leak in any round
// would still show.
TEST_F(PluginLoad, TenLoadUnloadCycles)
{
    const long long live = hostfw::bstrLiveCount();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        session_.parametros = QStringLiteral("C%1 \"AND COD_EMPL = %1\"").arg(i);
        QPointer<QWidget> form = loadOk(i % 2 ? Form::Wide : Form::Bstr, session_);
        ASSERT_TRUE(form);
        EXPECT_EQ(gStParHpv, QStringLiteral("AND COD_EMPL = %1").arg(i));
        plugin().CambiarTamano(700 + i, 500 + i);
        plugin().NOpUnLoadDll();
        EXPECT_TRUE(form.isNull());
        EXPECT_EQ(Application()->ComponentCount(), components_);
    }
    EXPECT_EQ(hostfw::bstrLiveCount(), live);
    EXPECT_TRUE(dialogs_->records().empty()) << dialogText().toStdString();
}

} // namespace
