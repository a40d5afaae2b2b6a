// The base process form against the real server on loopback: sign-in fills the session
// globals, the companies load and the Tag follows the selector; refused sign-ins raise the
// server's text and leave no form; a derived form's handlers run around the base's.
#include <functional>

#include <QComboBox>
#include <QLabel>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include "host/app/globals.h"
#include "host/app/tapplication.h"
#include "host/ui/dialogs.h"
#include "host/ui/tfrmformaprocesos.h"
#include "rtl/errors.h"
#include "session_setup.h"
#include "tests/appserver_services/services_fixture.h"
#include "tests/support/harness/signin.h"

using hostuitest::setSession;

namespace {

svctest::ServicesServer& server()
{
    return svctest::sharedServer(false);
}

// Sets the session globals that the form signs in with, so it must run before the form is created.
// The user is given in lower case; after a sign-in the global holds DEMO.
void demoSession(const QString& company = QStringLiteral("1"),
                 const QString& password = svctest::kPassword)
{
    setSession(server().computerName(), QStringLiteral("demo"), password, company);
}

// Creates a form that is expected to fail and returns the text of the exception. The component
// count must be as before, so no half-built form stays with the application. If creation succeeds,
// the test fails, the form is destroyed so that it cannot disturb later tests, and the result is
// empty.
template <typename Form = TFrmFormaProcesos>
QString createError()
{
    const int before = Application()->ComponentCount();
    try {
        hostfw::createProcessForm<Form>();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(before, Application()->ComponentCount());
        return e.message();
    }
    ADD_FAILURE() << "the form was created";
    Application()->DestroyComponents();
    return QString();
}

TEST(BaseFormServer, SignsInAndFillsTheSession)
{
    demoSession();
    // Emptied first, so that the U checked below can have come from this sign-in and not from an
    // earlier test.
    gStTipoUsuario.clear();
    std::unique_ptr<TFrmFormaProcesos> form(hostfw::createProcessForm<TFrmFormaProcesos>());
    // A created form belongs to the application, which would delete it in DestroyComponents.
    // Taking it out leaves the unique_ptr as the single owner and avoids a double delete.
    Application()->RemoveComponent(form.get());
    EXPECT_TRUE(form->DCOMCnction->connected());
    EXPECT_EQ(server().computerName(), form->DCOMCnction->computerName());
    EXPECT_EQ(gStServerGUID, form->DCOMCnction->serverGUID());
    EXPECT_EQ(gStServerName, form->DCOMCnction->serverName());
    EXPECT_EQ(QStringLiteral("DEMO"), gStCodiUsua);
    EXPECT_EQ(svctest::kPassword, gStPassUsua);
    EXPECT_EQ(QStringLiteral("U"), gStTipoUsuario);
    EXPECT_FALSE(gStDirIP.isEmpty());
    EXPECT_EQ(QStringLiteral("1"), gStCodiEmpr);
    // The run number, element 6 of the sign-in reply, when the server hands one out.
    {
        // Signs in a second time on a separate connection to see what the server's reply holds.
        // With more than 6 elements, index 6 exists and the form must have stored a positive
        // number; otherwise the global must be 0.
        auto probe = server().connection();
        rtl::Variant output;
        QString text;
        ASSERT_EQ(0, harness::programLogin(*probe,
                                           harness::loginArray(QStringLiteral("DEMO"),
                                                               svctest::kPassword, 1,
                                                               QStringLiteral("NBpDecom")),
                                           output, text));
        if (output.arraySize() > 6)
            EXPECT_GT(gInSessionID, 0);
        else
            EXPECT_EQ(0, gInSessionID);
    }
    EXPECT_EQ(1, Application()->Tag());

    // Both companies of the user, the session's selected, its row current with its logo.
    ASSERT_EQ(2, form->cmbEmpresa->count());
    EXPECT_EQ(1, form->cmbEmpresa->itemData(0).toInt());
    EXPECT_EQ(2, form->cmbEmpresa->itemData(1).toInt());
    EXPECT_EQ(1, form->selectedCompany());
    EXPECT_EQ(2, form->CdsEmpresa->recordCount());
    EXPECT_EQ(1, form->CdsEmpresa->fieldByName(QStringLiteral("COD_EMPR"))->asInteger());
    EXPECT_TRUE(form->cmbEmpresa->currentText().contains(
        form->CdsEmpresa->fieldByName(QStringLiteral("NOM_EMPR"))->asString().trimmed()));
    // Checks that the columns exist, whatever they hold: findField gives a null pointer for an
    // unknown name.
    for (const char* f : {"NIT_EMPR", "PAI_EMPR", "BMP_REPO"})
        EXPECT_NE(nullptr, form->CdsEmpresa->findField(QString::fromLatin1(f))) << f;
    EXPECT_FALSE(form->ImgNubiro->pixmap().isNull());
    EXPECT_TRUE(form->PnlStatus->text().contains(QStringLiteral("DEMO")));

    // The form's connection answers calls for the signed-in session.
    rtl::Variant now = form->DCOMCnction->appServer().call(QStringLiteral("BuscarFechaServidor"));
    EXPECT_EQ(rtl::varDate, now.type());
}

TEST(BaseFormServer, CompanyChangeMovesTagRowAndSession)
{
    demoSession();
    std::unique_ptr<TFrmFormaProcesos> form(hostfw::createProcessForm<TFrmFormaProcesos>());
    Application()->RemoveComponent(form.get());

    SClientDataSet loans;
    loans.setRemoteServer(form->DCOMCnction);
    loans.setProviderName(QStringLiteral("DtsPBpDecom"));
    // The statement names no company, yet the rows are those of company 1 here and of company 2
    // after the change. The restriction comes from the signed-in session, not from the SQL.
    loans.setSql({QStringLiteral("SELECT * FROM BP_EMPRE"),
                  QStringLiteral("WHERE EST_PRES = 'A'")});
    form->DtsFrm->setDataSet(&loans);
    loans.open();
    ASSERT_GT(loans.recordCount(), 0);
    EXPECT_EQ(1, loans.fieldByName(QStringLiteral("COD_EMPR"))->asInteger());

    // Index 1 is company 2. Setting the index runs the change handler, so the Tag, the global and
    // the current row have already moved when the call returns.
    form->cmbEmpresa->setCurrentIndex(1); // as the user's choice
    EXPECT_EQ(2, Application()->Tag());
    EXPECT_EQ(QStringLiteral("2"), gStCodiEmpr);
    EXPECT_EQ(2, form->CdsEmpresa->fieldByName(QStringLiteral("COD_EMPR"))->asInteger());
    EXPECT_TRUE(form->ImgNubiro->pixmap().isNull()); // the second company has no logo
    // The previous company's rows are gone; the next fetch is the new company's.
    EXPECT_FALSE(loans.active());
    loans.open();
    ASSERT_GT(loans.recordCount(), 0);
    for (loans.first(); !loans.eof(); loans.next())
        ASSERT_EQ(2, loans.fieldByName(QStringLiteral("COD_EMPR"))->asInteger());

    form->cmbEmpresa->setCurrentIndex(0);
    EXPECT_EQ(1, Application()->Tag());
    EXPECT_EQ(QStringLiteral("1"), gStCodiEmpr);
    EXPECT_EQ(1, form->CdsEmpresa->fieldByName(QStringLiteral("COD_EMPR"))->asInteger());
    // loans is declared after form and so is destroyed before it; the data source must let go of
    // it first.
    form->DtsFrm->setDataSet(nullptr);
}

TEST(BaseFormServer, ARefusedCompanyChangeKeepsThePreviousCompany)
{
    demoSession();
    std::unique_ptr<TFrmFormaProcesos> form(hostfw::createProcessForm<TFrmFormaProcesos>());
    Application()->RemoveComponent(form.get());
    // The grant of company 2 goes to another user after the list was loaded.
    QSqlQuery q(server().db());
    ASSERT_TRUE(q.exec(QStringLiteral(
        "SELECT COD_USUA FROM GN_USEMP WHERE TRIM(COD_USUA) = 'DEMO' AND COD_EMPR = 2")));
    ASSERT_TRUE(q.next());
    // The user code is kept exactly as stored, with any padding that TRIM hid in the query,
    // because the UPDATE matches it by plain equality and the same text has to be put back.
    const QString owner = q.value(0).toString();
    // Ends the read: the sign-in of the company change writes a run number, and a write from
    // this connection on an older snapshot would be refused as locked.
    q.finish();
    // The first parameter is the new user and the second the present one, so swapping the two
    // undoes the move.
    const QString move =
        QStringLiteral("UPDATE GN_USEMP SET COD_USUA = ? WHERE COD_USUA = ? AND COD_EMPR = 2");
    svctest::exec(server().db(), move, {QStringLiteral("OTRO"), owner});
    {
        // Whatever happens below, the grant and the dialogs service go back.
        struct Restore {
            // A destructor does the clean-up because a failed ASSERT returns from the test at once
            // and would skip plain statements at the end of the block.
            std::function<void()> fn;
            ~Restore() { fn(); }
        };
        auto previous = hostfw::installDialogs(std::make_unique<hostfw::ScriptedDialogs>());
        // This pointer is good while the scripted service is installed. Restore replaces the
        // service at the end of the block, so the records are read inside it.
        auto* scripted = static_cast<hostfw::ScriptedDialogs*>(&hostfw::dialogs());
        const Restore restore{[&] {
            hostfw::installDialogs(std::move(previous));
            svctest::exec(server().db(), move, {owner, QStringLiteral("OTRO")});
        }};
        form->cmbEmpresa->setCurrentIndex(1);
        // An assertion, because records()[0] below needs an entry. The refusal reaches the user as
        // one dialog, not as an exception out of setCurrentIndex.
        ASSERT_EQ(1u, scripted->records().size());
        EXPECT_EQ(QStringLiteral("El usuario no tiene acceso a la empresa 2"),
                  scripted->records()[0].text);
    }
    // The selector had already moved to company 2 when the server refused, so it has to be set
    // back along with the Tag, the global and the current row.
    EXPECT_EQ(1, Application()->Tag());
    EXPECT_EQ(QStringLiteral("1"), gStCodiEmpr);
    EXPECT_EQ(1, form->selectedCompany());
    EXPECT_EQ(1, form->CdsEmpresa->fieldByName(QStringLiteral("COD_EMPR"))->asInteger());
    // Still signed in for company 1.
    EXPECT_NO_THROW(form->CdsEmpresa->close(); form->CdsEmpresa->open());
}

TEST(BaseFormServer, RefusedSignInsRaiseTheServerText)
{
    demoSession(QStringLiteral("1"), QStringLiteral("equivocada"));
    EXPECT_EQ(QStringLiteral("Usuario o contraseña no válidos"), createError());
    // A refused sign-in clears the user and leaves the Tag at 0, so demoSession() runs again
    // before each further attempt.
    EXPECT_TRUE(gStCodiUsua.isEmpty());
    EXPECT_EQ(0, Application()->Tag());

    demoSession(QStringLiteral("7"));
    EXPECT_EQ(QStringLiteral("El usuario no tiene acceso a la empresa 7"), createError());

    demoSession();
    // User, password and company are valid here, so the refusal can only come from the program
    // name.
    gStNombProg = QStringLiteral("NBPOTRO");
    EXPECT_EQ(QStringLiteral("Programa no autorizado: NBPOTRO"), createError());
}

TEST(BaseFormServer, ServerDownRaisesTheTransportText)
{
    // Nothing listens on port 1 of the loopback.
    setSession(QStringLiteral("127.0.0.1:1"), QStringLiteral("demo"), svctest::kPassword,
               QStringLiteral("1"));
    // The wording belongs to the transport layer, so any text will do. Empty would mean no
    // message, or that the form was created after all.
    EXPECT_FALSE(createError().isEmpty());
}

// Records when its handlers run relative to the base's, and can fail after the base has finished.
class DerivedForm : public TFrmFormaProcesos {
public:
    void FormCreate(QObject* Sender) override
    {
        steps << QStringLiteral("before");
        TFrmFormaProcesos::FormCreate(Sender);
        // The user code in this step shows that the base handler had already signed in.
        steps << QStringLiteral("after:") + gStCodiUsua;
        // At this point the base has signed in and filled the form, so a throw here tests the
        // clean-up of a complete form and not of a refused one.
        if (failAfterBase)
            throw rtl::Exception(QStringLiteral("falla del derivado"));
    }
    void cmbEmpresaChange(QObject* Sender) override
    {
        TFrmFormaProcesos::cmbEmpresaChange(Sender);
        // Recorded after the base handler, so the Tag is already that of the new company.
        steps << QStringLiteral("change:%1").arg(Application()->Tag());
    }
    QStringList steps;
    // Static because the form is constructed and run inside createProcessForm, where a test has no
    // object to set it on. It outlives the form, so the test must reset it.
    static inline bool failAfterBase = false;
};

TEST(BaseFormServer, DerivedHandlersRunAroundTheBase)
{
    demoSession();
    DerivedForm* form = hostfw::createProcessForm<DerivedForm>();
    // The derived form is registered under the base form's name, so a lookup by that name finds
    // it.
    EXPECT_EQ(form, Application()->FindComponent(QStringLiteral("FrmFormaProcesos")));
    // The list has exactly two steps: filling the selector during creation has not run the change
    // handler.
    EXPECT_EQ((QStringList{QStringLiteral("before"), QStringLiteral("after:DEMO")}), form->steps);
    form->runFormCreate(); // once only
    EXPECT_EQ(2, form->steps.size());
    form->cmbEmpresa->setCurrentIndex(1);
    EXPECT_EQ(QStringLiteral("change:2"), form->steps.last());
    // This form was left with the application, which deletes it here; the form pointer must not be
    // used afterwards.
    Application()->DestroyComponents();

    demoSession();
    DerivedForm::failAfterBase = true;
    EXPECT_EQ(QStringLiteral("falla del derivado"), createError<DerivedForm>());
    DerivedForm::failAfterBase = false;
}

} // namespace
