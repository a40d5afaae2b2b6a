#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QApplication>

#include <gtest/gtest.h>

#include "gnlibre/UGnLibre.h"
#include "host/app/tapplication.h"
#include "host/ui/dialogs.h"
#include "host/ui/tnudbqbe.h"
#include "process/DBpDecom.h"
#include "process/UBpDecom.h"
#include "session.h"
#include "tests/support/harness/server_process.h"

// The disbursement form as a load creates it (loan module, library module, form), signed in
// on a real server, with every message box answered from a script and recorded.
namespace proctest {

// Scripted answers, and a hook that runs when a box with the given start of text is shown.
class HookedDialogs : public hostfw::ScriptedDialogs {
public:
    hostfw::DialogButton ask(hostfw::DialogKind kind, const QString& title, const QString& text,
                             const std::vector<hostfw::DialogButton>& buttons) override
    {
        const auto answer = ScriptedDialogs::ask(kind, title, text, buttons);
        if (hook && text.startsWith(hookText)) {
            auto h = std::move(hook);
            hook = nullptr;
            h();
        }
        return answer;
    }
    void onBox(const QString& start, std::function<void()> f)
    {
        hookText = start;
        hook = std::move(f);
    }

private:
    QString hookText;
    std::function<void()> hook;
};

class FormTest : public ::testing::Test {
protected:
    // One server per test program; each case gets its own form.
    static harness::DemoServerProcess& server(harness::DemoSize size = {300, 60})
    {
        static harness::DemoServerProcess s(size);
        return s;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server().running());
        createOn(server().computerName());
    }
    // The session, the dialogs and the form, signed in on the server at computerName.
    void createOn(const QString& computerName)
    {
        setSession(computerName);
        auto d = std::make_unique<HookedDialogs>();
        dialogs = d.get();
        previous = hostfw::installDialogs(std::move(d));
        dtm = new TDtmBpDecom();
        Application()->InsertComponent(dtm);
        gnlibre = new TDtmGnLibre();
        Application()->InsertComponent(gnlibre);
        form = hostfw::createProcessForm<TFrmBpDecom>(dtm.data(), gnlibre.data());
        form->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        Application()->DestroyComponents();
        hostfw::installDialogs(std::move(previous));
    }

    // The selection button with these criteria (none: every active loan).
    void select(std::vector<hostfw::Criterion> criteria = {})
    {
        form->NUDBQbe1->setCriteriaSource([criteria](TNUDBQbe&,
                                                     const std::vector<hostfw::QbeField>&) {
            return std::optional<std::vector<hostfw::Criterion>>(criteria);
        });
        form->NUDBQbe1->click();
    }
    QStringList texts() const
    {
        QStringList out;
        for (const auto& r : dialogs->records())
            out << r.text;
        return out;
    }

    HookedDialogs* dialogs = nullptr;
    std::unique_ptr<hostfw::Dialogs> previous;
    QPointer<TDtmBpDecom> dtm;
    QPointer<TDtmGnLibre> gnlibre;
    QPointer<TFrmBpDecom> form;
};

} // namespace proctest
