// Whole disbursement runs through the form against the real server and its SQLite database:
// success (closing text, loans changed by the server's rule, the monitor's remote refresh),
// the grid's loans read again by key after the run, busy cursors and locked controls, closing
// the window during the run, failing loans and their error report, a refused sign-in of the
// worker, the server stopped during the run, and an unload asked for while the run works.
#include <map>

#include <QCursor>
#include <QGuiApplication>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>

#include "form_fixture.h"
#include "host/ui/tgauge.h"
#include "process/UEstProc.h"
#include "rtl/formatdatetime.h"
#include "tests/report/pdftools.h"

namespace {

using proctest::FormTest;

struct Loan {
    double valPres, salPres, salCapi;
    QString fecProc;
};

// Reads the server's SQLite file directly, so the expectations do not depend on what the client
// believes. The result holds the loans of company 1 in state A, ordered by RMT_PRES because the
// map sorts its keys.
std::map<int, Loan> activeLoans(const QString& file)
{
    std::map<int, Loan> out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                    QStringLiteral("leer"));
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT RMT_PRES, VAL_PRES, SAL_PRES, SAL_CAPI, FEC_PROC "
                                          "FROM BP_EMPRE WHERE COD_EMPR = 1 AND EST_PRES = 'A'")));
        while (q.next())
            out[q.value(0).toInt()] = {q.value(1).toDouble(), q.value(2).toDouble(),
                                       q.value(3).toDouble(), q.value(4).toString()};
    }
    // Qt wants no live QSqlDatabase or QSqlQuery on a connection when it is removed, hence the
    // inner block that ends both first. Removing it also lets the next call add the same
    // connection name again.
    QSqlDatabase::removeDatabase(QStringLiteral("leer"));
    return out;
}

// Drives the form as a user would and compares the outcome with the database. A failed ASSERT
// inside run() or expectGridAsStored() leaves just that helper; the calling test goes on.
class RunTest : public FormTest {
protected:
    // Selection (every active loan by default), date and amount typed, Accept, Yes.
    void run(const QString& fecha, const QString& valor,
             std::vector<hostfw::Criterion> criteria = {})
    {
        form->EdtValor->setText(valor);
        form->EdtFecha->setText(fecha);
        select(std::move(criteria));
        ASSERT_TRUE(dtm->QryBpDecom->active());
        // Counted before Accept, so the closing message and the reloaded grid are checked against
        // what was selected, not against what the run left.
        total = dtm->QryBpDecom->recordCount();
        ASSERT_GT(total, 0);
        // Drops the boxes of the selection, so record 0 is the confirmation question, record 1 the
        // information box, and whatever the run shows comes after them.
        dialogs->clear();
        dialogs->script(hostfw::DialogButton::Yes);
        // The handler waits for the worker while still handling events, so when click() returns
        // the boxes of the run have been recorded and the tests can read them at once.
        form->BitBtnAcepta->click();
    }
    // Needs at least one recorded box, since back() on an empty list is undefined.
    hostfw::DialogRecord last() const { return dialogs->records().back(); }
    // Walks the data set itself, so it moves the grid's current record and leaves it past the last
    // one, in spite of being const.
    std::vector<int> gridKeys() const
    {
        std::vector<int> keys;
        SClientDataSet& q = *dtm->QryBpDecom;
        for (q.first(); !q.eof(); q.next())
            keys.push_back(q.fieldByName(QStringLiteral("RMT_PRES"))->asInteger());
        return keys;
    }
    // The grid lists these loans, in this order, with the balances stored now.
    void expectGridAsStored(const std::vector<int>& keys, const QString& databaseFile)
    {
        EXPECT_EQ(keys, gridKeys());
        EXPECT_EQ(QString::number(keys.size()), form->Label2->text());
        // Read from the file at this point, after the run, so a grid still showing the balances
        // from before it fails the comparison.
        const auto stored = activeLoans(databaseFile);
        SClientDataSet& q = *dtm->QryBpDecom;
        // gridKeys() has left the cursor at the end, so the walk has to start again from the first
        // record.
        for (q.first(); !q.eof(); q.next()) {
            const int id = q.fieldByName(QStringLiteral("RMT_PRES"))->asInteger();
            SCOPED_TRACE(id);
            // Guards the at() calls below, which would throw for a loan that is no longer active
            // in the file.
            ASSERT_TRUE(stored.count(id));
            EXPECT_DOUBLE_EQ(stored.at(id).valPres,
                             q.fieldByName(QStringLiteral("VAL_PRES"))->asFloat());
            EXPECT_DOUBLE_EQ(stored.at(id).salPres,
                             q.fieldByName(QStringLiteral("SAL_PRES"))->asFloat());
            EXPECT_DOUBLE_EQ(stored.at(id).salCapi,
                             q.fieldByName(QStringLiteral("SAL_CAPI"))->asFloat());
        }
    }
    // Number of loans selected by the latest run(), kept for the checks that follow. It stays the
    // same when a test presses Accept again by itself.
    int total = 0;
};

// The operator decides what values must hold: a single limit for LessEqual, the whole list of keys
// for In.
hostfw::Criterion criterion(const char* column, protocol::loans::ColumnKind kind,
                            hostfw::CriterionOp op, rtl::VariantList values)
{
    hostfw::Criterion c;
    c.column = QString::fromLatin1(column);
    c.kind = kind;
    c.op = op;
    c.values = std::move(values);
    return c;
}

// Lines are parted by a bare \r, as in the closing messages that the tests split at that
// character.
const QString kInfo = QStringLiteral(
    "Podrá consultar el estado del proceso en la pestaña \"Estadísticas del Proceso\".\r"
    "Una vez terminado el proceso se indicará la finalización del mismo.");

TEST_F(RunTest, SuccessfulRunChangesTheLoansAsTheServerSays)
{
    // The snapshot has to be taken before run(), because the balances in the file change during
    // it.
    const auto before = activeLoans(server().databaseFile());
    const QString hoy = rtl::dateToStr(rtl::today());
    run(hoy, QStringLiteral("5000"));
    const auto r = dialogs->records();
    // Three boxes: the confirmation answered Yes, the information box and the closing message. A
    // fourth would mean that the worker reported an error.
    ASSERT_EQ(3, r.size()) << texts().join(u'|').toStdString();
    EXPECT_EQ(QStringLiteral("Control de Tiempos/Generación de Novedades"), r[1].title);
    EXPECT_EQ(kInfo, r[1].text);
    EXPECT_EQ(hostfw::DialogKind::Information, r[2].kind);
    EXPECT_EQ(QStringLiteral("Desembolsos Complementarios"), r[2].title);
    const QStringList lines = r[2].text.split(u'\r');
    ASSERT_EQ(3, lines.size()) << r[2].text.toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Tiempo Total de Proceso: \\d+D:\\d+H:\\d+M:\\d+S\\.$"))
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    // arg() fills both places of %1 with the same number, so 120 selected loans would have to read
    // "120 de 120".
    EXPECT_EQ(QStringLiteral("Registros procesados: %1 de %1").arg(total), lines[1]);
    EXPECT_EQ(QStringLiteral("Proceso Terminado Exitosamente."), lines[2]);
    EXPECT_FALSE(form->BitBtnError->isEnabled());
    EXPECT_FALSE(form->statisticsTabVisible());
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
    EXPECT_TRUE(form->NUDBQbe1->isEnabled());
    EXPECT_TRUE(form->cmbEmpresa->isEnabled());
    EXPECT_FALSE(form->runInProgress());

    const auto after = activeLoans(server().databaseFile());
    // Equal sizes, together with the lookup of each earlier key through at(), prove that the run
    // neither added nor dropped an active loan.
    ASSERT_EQ(before.size(), after.size());
    const QDate d = rtl::toQDate(rtl::today());
    for (const auto& [id, b] : before) {
        const Loan& a = after.at(id);
        SCOPED_TRACE(id);
        // The three balances each grow by the full amount. The tolerance of half a cent absorbs
        // the rounding of doubles.
        EXPECT_NEAR(b.valPres + 5000, a.valPres, 0.005);
        EXPECT_NEAR(b.salPres + 5000, a.salPres, 0.005);
        EXPECT_NEAR(b.salCapi + 5000, a.salCapi, 0.005);
        // Compares the yyyy-MM-dd part alone, so a time stored behind the date does not matter.
        EXPECT_EQ(d.toString(Qt::ISODate), a.fecProc.left(10));
    }

    // "Actualizar" now reads the finished run's registry row through the server.
    TEstTimer::setPauseMs(1);
    form->BitBtnActualizar->click();
    EXPECT_EQ(QStringLiteral("%1 de %1").arg(total), form->LblItemActual->text());
    EXPECT_EQ(total, form->GgePorProc->progress());
    EXPECT_FALSE(form->LblNomEmpl->text().isEmpty());
    EXPECT_TRUE(form->LblEllapsed->text().endsWith(u'.'));
    ASSERT_NE(nullptr, EstTimer());
    // Unlike local mode, the remote refresh leaves the timer running.
    EXPECT_TRUE(EstTimer()->FTimer->isActive());
    EXPECT_EQ(3, dialogs->records().size()) << "no error from the refresh";
}

TEST_F(RunTest, FailingLoansEnableTheErrorReport)
{
    // The process date lies before the loans were disbursed, which is the reason the server gives
    // for each failure and which the report has to repeat.
    run(QStringLiteral("01/01/1950"), QStringLiteral("700"));
    const QStringList t = texts();
    // Five boxes: question, information, the worker's own error, the same error wrapped by the
    // thread, and the closing message.
    ASSERT_EQ(5, t.size()) << t.join(u'|').toStdString();
    EXPECT_TRUE(t[2].startsWith(QStringLiteral("Error al iniciar procesar Desembolso: ")));
    EXPECT_EQ(QStringLiteral("Error en la ejecución del hilo de Desembolso: ") + t[2], t[3]);
    const auto closing = last();
    EXPECT_EQ(hostfw::DialogKind::Error, closing.kind);
    EXPECT_EQ(QStringLiteral("Control de Tiempos/Generación de Novedades"), closing.title);
    const QStringList lines = closing.text.split(u'\r');
    ASSERT_EQ(3, lines.size());
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Tiempo Total de Proceso: ")));
    // Loans that fail still count as processed, so the figures match those of a successful run and
    // the last line alone tells them apart. A run refused as a whole counts 0 instead.
    EXPECT_EQ(QStringLiteral("Registros procesados: %1 de %1").arg(total), lines[1]);
    EXPECT_EQ(QStringLiteral("Proceso Terminado con Errores. Ver Detalle."), lines[2]);
    ASSERT_TRUE(form->BitBtnError->isEnabled());

    // The directory is deleted with its contents when this object goes out of scope, so the PDF
    // must be read before the test ends.
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("errores.pdf"));
    // Must be set before the button is pressed, as the click writes the report to this path.
    form->setErrorReportPdf(pdf);
    dialogs->clear();
    form->BitBtnError->click();
    EXPECT_TRUE(texts().isEmpty()) << texts().join(u'|').toStdString();
    const QString text = pdftools::text(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Reporte de Errores")));
    // gridKeys() or the run may have moved the cursor, so it is put on the first loan before its
    // number is read.
    dtm->QryBpDecom->first();
    const int first = dtm->QryBpDecom->fieldByName(QStringLiteral("RMT_PRES"))->asInteger();
    EXPECT_TRUE(text.contains(QStringLiteral("Préstamo %1 del empleado").arg(first))) << first;
    EXPECT_TRUE(text.contains(QStringLiteral("anterior a la fecha de desembolso")));
}

// A second Accept of the same disbursement pays nothing: the worker's error path names the
// disbursement that stands, the closing message counts nothing, and the error report says why.
TEST_F(RunTest, ASecondAcceptOfTheSameDisbursementIsRefused)
{
    const QString hoy = rtl::dateToStr(rtl::today());
    run(hoy, QStringLiteral("333"));
    ASSERT_EQ(3, dialogs->records().size()) << texts().join(u'|').toStdString();
    // Taken after the first payment, so the later comparison isolates what the second Accept does.
    const auto paid = activeLoans(server().databaseFile());

    dialogs->clear();
    dialogs->script(hostfw::DialogButton::Yes);
    // Pressed without going through run(): date, amount and selection stay as they were, which
    // makes it the same disbursement. total also keeps its value from the first run.
    form->BitBtnAcepta->click();
    const QStringList t = texts();
    ASSERT_EQ(5, t.size()) << t.join(u'|').toStdString();
    EXPECT_TRUE(t[2].startsWith(QStringLiteral("Error al iniciar procesar Desembolso: El "
                                               "desembolso ")))
        << t[2].toStdString();
    EXPECT_TRUE(t[2].contains(QStringLiteral("ya se aplicó"))) << t[2].toStdString();
    EXPECT_EQ(QStringLiteral("Error en la ejecución del hilo de Desembolso: ") + t[2], t[3]);
    // Refused before any loan is worked on, hence 0, while loans that fail one by one are counted.
    EXPECT_TRUE(t[4].contains(QStringLiteral("\rRegistros procesados: 0 de %1\r").arg(total)))
        << t[4].toStdString();
    EXPECT_TRUE(t[4].endsWith(QStringLiteral("Proceso Terminado con Errores. Ver Detalle.")));
    const auto again = activeLoans(server().databaseFile());
    for (const auto& [id, a] : again)
        EXPECT_EQ(a.salPres, paid.at(id).salPres) << "loan " << id << " paid twice";

    ASSERT_TRUE(form->BitBtnError->isEnabled());
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("errores.pdf"));
    form->setErrorReportPdf(pdf);
    form->BitBtnError->click();
    EXPECT_TRUE(pdftools::text(pdf).contains(QStringLiteral("ya se aplicó")));
}

TEST_F(RunTest, RefusedSignInOfTheWorker)
{
    // The worker signs in on its own connection with this global, so the form can still select
    // loans and just the worker is refused.
    gStPassUsua = QStringLiteral("no-es-la-clave"); // the form is already signed in
    run(rtl::dateToStr(rtl::today()), QStringLiteral("100"));
    const QStringList t = texts();
    ASSERT_EQ(5, t.size()) << t.join(u'|').toStdString();
    EXPECT_TRUE(t[2].startsWith(QStringLiteral("Error al iniciar sesión: ")));
    EXPECT_EQ(QStringLiteral("Error en la ejecución del hilo de Desembolso: ") + t[2], t[3]);
    EXPECT_TRUE(t[4].endsWith(QStringLiteral("\rProceso Terminado con Errores. Ver Detalle.")));
    // Without a sign-in no loan is reached. The closing message still names the number selected,
    // and the error button is enabled all the same.
    EXPECT_TRUE(t[4].contains(QStringLiteral("\rRegistros procesados: 0 de %1\r").arg(total)));
    EXPECT_TRUE(form->BitBtnError->isEnabled());
}

TEST_F(RunTest, UnloadDuringTheRunWaitsForTheWorker)
{
    bool freed = false;
    bool runningWhenAsked = false;
    // The hook runs while the information box is up, which is a moment when the worker is already
    // under way. It has to be registered before run(), because click() does not return until the
    // run is over.
    dialogs->onBox(QStringLiteral("Podrá consultar"), [&] {
        runningWhenAsked = form->runInProgress();
        form->deferUnload([&] {
            delete form.data();
            freed = true;
        });
    });
    run(rtl::dateToStr(rtl::today()), QStringLiteral("10"));
    EXPECT_TRUE(runningWhenAsked);
    // Deleting the form inside its own click handler would leave that handler running on a
    // destroyed object, so the request has to be held until the handler has returned.
    ASSERT_FALSE(freed) << "not while the Accept handler is on the stack";
    // The two are the question and the information box.
    EXPECT_EQ(2, dialogs->records().size()) << "no closing message for a window going away";
    // The held request is carried out from the event loop. This must happen while the test is
    // still running, because the callback writes to its local variable freed.
    QApplication::processEvents();
    EXPECT_TRUE(freed);
    // The guarded pointer clears itself when the form is deleted, so this confirms that the object
    // itself is gone.
    EXPECT_TRUE(form.isNull());
}

// The selection names balances that the run changes: selecting again would lose the loans
// that grew past it, reading them by key keeps every one with what the server wrote.
TEST_F(RunTest, GridReadsTheRunsLoansAgainWithTheStoredBalances)
{
    // The largest balance before the run. Selecting SAL_PRES up to it takes in every active loan,
    // yet after 5000 is added the loan that had this balance lies 5000 beyond the limit.
    double highest = 0;
    for (const auto& [id, l] : activeLoans(server().databaseFile()))
        highest = std::max(highest, l.salPres);
    // Cursors and controls as the user sees them: busy while the selection loads and while
    // the run is waited on, the run's controls locked meanwhile.
    Qt::CursorShape whileLoading = Qt::ArrowCursor;
    // Runs just before the data set opens, when the wait cursor should be in place. The arrow as
    // starting value makes the check fail if no override cursor is found.
    dtm->QryBpDecom->setBeforeOpen([&](TDataSet&) {
        if (const QCursor* c = QGuiApplication::overrideCursor())
            whileLoading = c->shape();
    });
    bool busyWhileRunning = false, lockedWhileRunning = false;
    dialogs->onBox(QStringLiteral("Podrá consultar"), [&] {
        busyWhileRunning = form->cursor().shape() == Qt::BusyCursor;
        // The refresh button has to stay enabled while the others are locked, so the user can
        // follow the run's progress.
        lockedWhileRunning = !form->BitBtnAcepta->isEnabled() && !form->NUDBQbe1->isEnabled() &&
                             !form->cmbEmpresa->isEnabled() && form->BitBtnActualizar->isEnabled();
    });
    run(rtl::dateToStr(rtl::today()), QStringLiteral("5000"),
        {criterion("SAL_PRES", protocol::loans::ColumnKind::Float, hostfw::CriterionOp::LessEqual,
                   {rtl::Variant(highest)})});
    // The hook refers to a local variable of this test, so it is removed before that variable goes
    // away.
    dtm->QryBpDecom->setBeforeOpen({});
    const std::vector<int> keys = gridKeys();
    ASSERT_TRUE(last().text.endsWith(QStringLiteral("Proceso Terminado Exitosamente.")))
        << last().text.toStdString();
    EXPECT_EQ(Qt::WaitCursor, whileLoading);
    EXPECT_TRUE(busyWhileRunning);
    EXPECT_TRUE(lockedWhileRunning);
    EXPECT_EQ(Qt::ArrowCursor, form->cursor().shape());
    EXPECT_EQ(nullptr, QGuiApplication::overrideCursor());

    // Equal counts show that no loan was lost when the grid was read again. The stored balances
    // are then compared loan by loan.
    ASSERT_EQ(size_t(total), keys.size());
    expectGridAsStored(keys, server().databaseFile());
    // Counts the loans that the original criteria would still find. Were it equal to total, a
    // plain second selection would pass as well and the test would prove nothing.
    int stillSelected = 0;
    for (const auto& [id, l] : activeLoans(server().databaseFile()))
        stillSelected += l.salPres <= highest ? 1 : 0;
    EXPECT_LT(stillSelected, total) << "the run moved loans out of the criteria";
}

// Closing the window while the run works: it stays until the run has ended and closes after
// the closing message when the user asks for it.
TEST_F(RunTest, ClosingDuringTheRunAsksAndClosesWhenItEnds)
{
    // No comes first because the second pass needs the window again: answering Yes ends with it
    // closed.
    for (const auto answer : {hostfw::DialogButton::No, hostfw::DialogButton::Yes}) {
        SCOPED_TRACE(answer == hostfw::DialogButton::Yes ? "Yes" : "No");
        form->show();
        bool stayed = false;
        // run() has scripted a Yes for the confirmation. The answer for the closing question is
        // added here, once that one has been used, so the two cannot be mixed up.
        dialogs->onBox(QStringLiteral("Podrá consultar"), [&] {
            dialogs->script(answer);
            form->close();
            if (answer == hostfw::DialogButton::Yes)
                form->close(); // already answered: not asked again
            // Taken after close() has returned: the window must still be there and the run still
            // going, whichever answer was given.
            stayed = form->isVisible() && form->runInProgress();
        });
        // Another process date each time: a loan takes one disbursement per date.
        run(rtl::dateToStr(rtl::today() - (answer == hostfw::DialogButton::Yes ? 1 : 0)),
            QStringLiteral("10"));
        EXPECT_TRUE(stayed);
        const QStringList t = texts();
        // Question, information, the question about closing, and the closing message. On the Yes
        // pass the second close() must not add a fifth.
        ASSERT_EQ(4, t.size()) << t.join(u'|').toStdString();
        EXPECT_TRUE(
            t[2].startsWith(QStringLiteral("El desembolso sigue en proceso en el servidor")))
            << t[2].toStdString();
        EXPECT_TRUE(t[3].endsWith(QStringLiteral("Proceso Terminado Exitosamente.")));
        // Lets a close that was put off until the end of the run take place before visibility is
        // checked.
        QApplication::processEvents();
        EXPECT_EQ(answer == hostfw::DialogButton::No, form->isVisible());
        // Closing hides the form without deleting it.
        ASSERT_FALSE(form.isNull());
    }
}

class StoppedServerTest : public RunTest {
protected:
    // Starts a server of its own and builds the form on it, in place of the inherited set-up, so
    // that crashing it does not disturb the server used by the other tests.
    void SetUp() override
    {
        own = std::make_unique<harness::DemoServerProcess>(harness::DemoSize{3000, 200});
        ASSERT_TRUE(own->running());
        createOn(own->computerName());
    }
    std::unique_ptr<harness::DemoServerProcess> own;
};

TEST_F(StoppedServerTest, ServerStoppedDuringTheRunIsReported)
{
    // The server goes down while the information box is up, that is, after the worker has been
    // started.
    dialogs->onBox(QStringLiteral("Podrá consultar"), [&] { own->crash(); });
    run(rtl::dateToStr(rtl::today()), QStringLiteral("10"));
    const QStringList t = texts();
    // Just a lower bound, because how many errors the worker itself gets to show depends on how
    // far it came before the crash.
    ASSERT_GE(t.size(), 3) << t.join(u'|').toStdString();
    // Whatever the worker managed, the end of the run reports the lost server and no
    // closing message claims a result.
    for (const QString& s : t)
        EXPECT_FALSE(s.contains(QStringLiteral("Registros procesados"))) << s.toStdString();
    EXPECT_EQ(hostfw::DialogKind::Error, last().kind);
    // In Spanish, with what the registry showed last (the tab was never read here).
    EXPECT_TRUE(last().text.startsWith(
        QStringLiteral("Se perdió la conexión con el servidor de aplicaciones: ")))
        << last().text.toStdString();
    EXPECT_TRUE(last().text.contains(QStringLiteral("No se llegó a leer el registro del proceso")))
        << last().text.toStdString();
    EXPECT_FALSE(form->runInProgress());
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
    EXPECT_TRUE(form->NUDBQbe1->isEnabled());
    // Still usable: a validation answers as before.
    dialogs->clear();
    // February 2024 has 29 days, so the date is refused before the confirmation question and a
    // single box appears.
    form->EdtFecha->setText(QStringLiteral("31/02/2024"));
    form->BitBtnAcepta->click();
    ASSERT_EQ(1, dialogs->records().size());
    EXPECT_EQ(QStringLiteral("Fecha de proceso no valida..."), texts()[0]);
}

// More loans than a statement can name one by one: the grid reads their key range and keeps
// its own loans, in its own order.
class LargeSelectionTest : public RunTest {
protected:
    void SetUp() override
    {
        own = std::make_unique<harness::DemoServerProcess>(harness::DemoSize{3000, 200});
        ASSERT_TRUE(own->running());
        createOn(own->computerName());
    }
    std::unique_ptr<harness::DemoServerProcess> own;
};

TEST_F(LargeSelectionTest, ScatteredLoansAreReadAgainByTheirKeys)
{
    rtl::VariantList every2nd;
    // Counts positions, not keys. Loans 0, 2, 4 and so on are taken until there are 450, which
    // needs at least 899 active loans. The ones skipped lie inside the same key range, so reading
    // the range alone would bring back loans that were not selected.
    int i = 0;
    for (const auto& [id, l] : activeLoans(own->databaseFile()))
        if (i++ % 2 == 0 && every2nd.size() < 450)
            every2nd.push_back(rtl::Variant(id));
    ASSERT_EQ(450u, every2nd.size()) << "a demo with enough active loans";
    run(rtl::dateToStr(rtl::today()), QStringLiteral("700"),
        {criterion("RMT_PRES", protocol::loans::ColumnKind::Integer, hostfw::CriterionOp::In,
                   every2nd)});
    ASSERT_EQ(450, total);
    ASSERT_TRUE(last().text.contains(QStringLiteral("Registros procesados: 450 de 450")))
        << last().text.toStdString();
    // Built from the requested keys, not from the grid, so both a missing loan and an extra one
    // show up. They are in ascending order, since the map was walked by key.
    std::vector<int> expected;
    for (const auto& v : every2nd)
        expected.push_back(v.toInt());
    expectGridAsStored(expected, own->databaseFile());
}

} // namespace
