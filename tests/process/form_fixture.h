#pragma once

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
#include "tests/support/server_process.h"

// The disbursement form as a load creates it (loan module, library module, form), signed in
// on a real server, with every message box answered from a script and recorded.
namespace proctest {

class FormTest : public ::testing::Test {
protected:
    // One server per test program; each case gets its own form.
    static testsrvproc::ServerProcess& server(testsrvproc::DemoSize size = {300, 60})
    {
        static testsrvproc::ServerProcess s(size);
        return s;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server().running());
        setSession(server().computerName());
        auto d = std::make_unique<hostfw::ScriptedDialogs>();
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
        form->NUDBQbe1->setCriteriaSource(
            [criteria](TNUDBQbe&, const std::vector<hostfw::QbeField>&) {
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

    hostfw::ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<hostfw::Dialogs> previous;
    QPointer<TDtmBpDecom> dtm;
    QPointer<TDtmGnLibre> gnlibre;
    QPointer<TFrmBpDecom> form;
};

} // namespace proctest
