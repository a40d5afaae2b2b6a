// Procesar and Progreso against the real server on SQLite and PostgreSQL: the arithmetic of a
// small fixture computed by hand, failing loans logged while the others are applied, DataIn
// refused before anything is touched, the registry read from another connection mid-run, the
// bridge identity, and runs at once (overlapping selections, the same number twice).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include "datacore/sqlvalues.h"
#include "host/data/sclientdataset.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "run_fixture.h"
#include "services_fixture.h"

using runtest::addLoan;
using runtest::TestLoan;
using runtest::processDate;
using svctest::count;
using svctest::exec;

namespace {

// The employee of the loans in these tests. It appears as 88000001 in the log texts and as
// COD_EMPL in the registry row.
constexpr double kAna = 88000001;
// In ten-thousandths, so 2,505,000 is 250.5000. A loan with a balance of 800 therefore ends at
// 1,050.50, the figure several tests look for.
const rtl::Currency kAmount = rtl::Currency::fromScaled(2505000); // 250.50

// Shared fixture: the base class brings up the server for each backend, SetUp adds the employee,
// and the helpers sign in and count the movements of a run.
class Disbursement : public svctest::OnBackend {
protected:
    void SetUp() override
    {
        svctest::OnBackend::SetUp();
        // Leaving the base's SetUp early does not leave this one, so it has to stop here when no
        // server was set up.
        if (!srv)
            return;
        runtest::addEmployee(srv->db(), 1, kAna, QStringLiteral("ANA"), QStringLiteral("PRUEBA"));
    }
    // Without arguments it signs in DEMO, directly, to company 1. Tests pass OTRO to get a run
    // number of another user, and bridge to go through the bridge identity.
    runtest::Signed signIn(const QString& user = QStringLiteral("DEMO"), bool bridge = false)
    {
        return runtest::signIn(srv->computerName(), user, svctest::kPassword, 1, bridge);
    }
    // Counts by run number and not by state, so it answers how many loans this run paid. Movements
    // inserted by a test with RMT_IPRO 0 stay out of it.
    qint64 movements(int run)
    {
        return count(srv->db(), QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE RMT_IPRO = ?"),
                     {run});
    }
    // Company 1 is the sign-in company of every test here.
    QVariantList key(int run) { return {1, run}; }
};

// Checks one small run from every side: the loan rows, the movements, the output against Progreso
// and the registry row. The loans cover an annuity, rate 0, a disbursement on the process date
// itself and a value that lies exactly half a cent between two others.
TEST_P(Disbursement, HandComputedLoansBalancesAndMovementRows)
{
    QSqlDatabase db = srv->db();
    // Instalments: annuity S·r / (1 − (1 + r)^−n) over n = NUM_CUOT − CUO_PAGA, or S / n at
    // rate 0, of the new capital S; rounded half away from zero to cents.
    addLoan(db, {700001, kAna, "2024-01-15", 12, 2, 1000000, 800000, 800000, 0.01});
    // n = 10: 800,250.50 · 0.01 / (1 − 1.01^−10) = 84,492.1095… → 84,492.11
    addLoan(db, {700002, kAna, "2024-06-30", 3, 0, 100, 100, 100, 0});
    // the same day as the disbursement date; 350.50 / 3 = 116.8333… → 116.83
    addLoan(db, {700003, kAna, "2023-02-01", 2, 0, 0.51, 0.51, 0.51, 0});
    // 251.01 / 2 = 125.505 → 125.51 (half away from zero)
    addLoan(db, {700004, kAna, "2023-05-05", 36, 24, 2000000, 1000000, 1000000, 0.015});
    // n = 12: 1,000,250.50 · 0.015 / (1 − 1.015^−12) = 91,702.9587… → 91,702.96
    addLoan(db, {700005, kAna, "2023-05-05", 36, 24, 2000000, 1000000, 1000000, 0.015, "C"});
    // cancelled: not selected

    auto s = signIn();
    rtl::Variant out;
    QString text;
    // The range includes the cancelled loan 700005, so only its state can keep it out and the
    // total must be 4, not 5.
    ASSERT_EQ(0, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run, runtest::loanRange(700001, 700005),
                                                   processDate(), kAmount),
                                   &out, &text))
        << text.toStdString();
    EXPECT_EQ(text, QString());

    // Values after the run, worked out by hand; before is the balance the movement has to start
    // from. Amount, balance and capital each grow by the same 250.50.
    struct Expected {
        int loan;
        double amount, balance, capital, instalment, before;
    } expected[] = {
        {700001, 1000250.5, 800250.5, 800250.5, 84492.11, 800000},
        {700002, 350.5, 350.5, 350.5, 116.83, 100},
        {700003, 251.01, 251.01, 251.01, 125.51, 0.51},
        {700004, 2000250.5, 1000250.5, 1000250.5, 91702.96, 1000000},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.loan);
        const auto row = runtest::readLoan(db, e.loan);
        EXPECT_NEAR(row.amount, e.amount, 1e-6);
        EXPECT_NEAR(row.balance, e.balance, 1e-6);
        EXPECT_NEAR(row.capital, e.capital, 1e-6);
        // Compared almost exactly, unlike the sums above: the instalment must be stored already
        // rounded, so 84,492.1095 in place of 84,492.11 fails.
        EXPECT_DOUBLE_EQ(row.instalment, e.instalment);
        EXPECT_EQ(row.processDate, QStringLiteral("2024-06-30"));
        EXPECT_EQ(row.user, QStringLiteral("DEMO"));
        QSqlQuery q(db);
        // Looks the movement up by run number, so it also proves that the row carries the run that
        // wrote it.
        q.prepare(QStringLiteral("SELECT VAL_DESE, SAL_ANTE, SAL_NUEV, FEC_PROC FROM BP_MVDES "
                                 "WHERE COD_EMPR = 1 AND RMT_PRES = ? AND RMT_IPRO = ?"));
        q.addBindValue(e.loan);
        q.addBindValue(s.run);
        ASSERT_TRUE(q.exec() && q.next());
        EXPECT_DOUBLE_EQ(q.value(0).toDouble(), 250.5);
        EXPECT_NEAR(q.value(1).toDouble(), e.before, 1e-6);
        EXPECT_NEAR(q.value(2).toDouble(), e.balance, 1e-6);
        // The query object has read its row; another successful next() would mean that the loan
        // was paid twice in this run.
        EXPECT_FALSE(q.next()) << "one movement row per loan and run";
    }
    // The cancelled loan keeps the instalment 0 and the empty process date it was created with.
    const auto untouched = runtest::readLoan(db, 700005);
    EXPECT_EQ(untouched.instalment, 0.0);
    EXPECT_EQ(untouched.processDate, QString());
    EXPECT_EQ(movements(s.run), 4);

    // Procesar's output and Progreso agree: [total, failed, processed, finished, step,
    // disbursement].
    for (const rtl::Variant& p : {out, runtest::progreso(*s.connection, 1, s.run)}) {
        // Both checks are fatal because at() is used on the six positions right after them.
        ASSERT_TRUE(p.isArray());
        ASSERT_EQ(p.arraySize(), 6);
        EXPECT_GT(p.at(5).toInt(), 0);
        // Progreso must name the same disbursement that Procesar returned, and the check before it
        // rules out that both are merely 0.
        EXPECT_EQ(p.at(5).toInt(), out.at(5).toInt());
        EXPECT_EQ(p.at(0).toInt(), 4);
        EXPECT_EQ(p.at(1).toInt(), 0);
        EXPECT_EQ(p.at(2).toInt(), 4);
        // Finished is a separate flag: equal totals alone would not tell a completed run from one
        // about to write its end.
        EXPECT_TRUE(p.at(3).toBool());
        EXPECT_EQ(p.at(4).toString(), QStringLiteral("Proceso terminado"));
    }

    // The registry row as the monitor reads it.
    SClientDataSet rg;
    rg.setRemoteServer(s.connection.get());
    rg.setProviderName(QStringLiteral("DtsPGnRgpro"));
    rg.params().createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
    rg.params().createParam(ftInteger, QStringLiteral("PIN_RMT_IPRO")).setAsInteger(s.run);
    // This parameter and the next are created without a value, and the row of the run still has to
    // come back.
    rg.params().createParam(ftString, QStringLiteral("PST_COD_PROG"));
    rg.params().createParam(ftString, QStringLiteral("PST_COD_USUA"));
    rg.open();
    ASSERT_EQ(rg.recordCount(), 1);
    // NUM_RGPR is the number of loans to go through and NRO_REGI the number gone through; at the
    // end of a run they are equal.
    EXPECT_EQ(rg.fieldByName(QStringLiteral("NUM_RGPR"))->asInteger(), 4);
    EXPECT_EQ(rg.fieldByName(QStringLiteral("NRO_REGI"))->asInteger(), 4);
    EXPECT_EQ(rg.fieldByName(QStringLiteral("COD_EMPL"))->asFloat(), kAna);
    EXPECT_EQ(rg.fieldByName(QStringLiteral("NOM_EMPL"))->asString().trimmed(),
              QStringLiteral("ANA PRUEBA"));
}

// Mixes three loans that break a rule of the run with two payable ones. The failing loans stand
// between the payable ones, so the last loan is paid only if the run goes on after each failure.
TEST_P(Disbursement, FailingLoansAreLoggedTheOthersApplied)
{
    QSqlDatabase db = srv->db();
    // Rate 0 and equal balance and capital keep the sums simple; what differs between the five
    // loans is the disbursement date and the paid instalments.
    addLoan(db, {700101, kAna, "2024-01-15", 12, 2, 1000, 800, 800, 0});
    addLoan(db, {700102, kAna, "2024-07-01", 12, 2, 1000, 800, 800, 0});  // after the date
    addLoan(db, {700103, kAna, "2024-01-15", 12, 12, 1000, 800, 800, 0}); // nothing left
    addLoan(db, {700104, kAna, nullptr, 12, 2, 1000, 800, 800, 0});       // never disbursed
    addLoan(db, {700105, kAna, "2024-01-15", 12, 2, 1000, 800, 800, 0});
    auto s = signIn();
    rtl::Variant out;
    QString text;
    // The result is 1 as soon as some loan failed; it does not mean that nothing was applied.
    EXPECT_EQ(1, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run, runtest::loanRange(700101, 700105),
                                                   processDate(), kAmount),
                                   &out, &text));
    EXPECT_EQ(text, QStringLiteral("3 de 5 préstamos no se pudieron procesar; los motivos están "
                                   "en el registro de errores"));
    for (int applied : {700101, 700105})
        EXPECT_NEAR(runtest::readLoan(db, applied).balance, 1050.5, 1e-9) << applied;
    // A failed loan must keep both its balance and its empty process date: a date without a
    // payment would look like a processed loan.
    for (int failed : {700102, 700103, 700104}) {
        EXPECT_EQ(runtest::readLoan(db, failed).balance, 800.0) << failed;
        EXPECT_EQ(runtest::readLoan(db, failed).processDate, QString()) << failed;
    }
    EXPECT_EQ(movements(s.run), 2);

    // One GN_DLOGE row per failed loan under the run's key, read back through the provider.
    SClientDataSet log;
    log.setRemoteServer(s.connection.get());
    log.setProviderName(QStringLiteral("DtsPGnDloge"));
    log.params().createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
    // The log is filtered by the run number, the same one that Procesar received.
    log.params().createParam(ftInteger, QStringLiteral("PIN_RMT_LOGP")).setAsInteger(s.run);
    log.params().createParam(ftString, QStringLiteral("PST_COD_PROG"));
    log.open();
    QStringList texts;
    for (log.first(); !log.eof(); log.next()) {
        texts << log.fieldByName(QStringLiteral("TXT_ERRO"))->asString();
        EXPECT_EQ(log.fieldByName(QStringLiteral("COD_PROG"))->asString().trimmed(),
                  QStringLiteral("NBpDecom"));
        EXPECT_EQ(log.fieldByName(QStringLiteral("COD_USUA"))->asString().trimmed(),
                  QStringLiteral("DEMO"));
    }
    // The lists are compared whole, which fixes the number of entries, their order by loan and
    // each reason. The two payable loans must not appear.
    EXPECT_EQ(texts, (QStringList{
                         QStringLiteral("<b>700102:</b>  Préstamo 700102 del empleado 88000001: la "
                                        "fecha de proceso 30/06/2024 es anterior a la fecha de "
                                        "desembolso 01/07/2024"),
                         QStringLiteral("<b>700103:</b>  Préstamo 700103 del empleado 88000001: el "
                                        "préstamo no tiene cuotas pendientes"),
                         QStringLiteral("<b>700104:</b>  Préstamo 700104 del empleado 88000001: el "
                                        "préstamo no tiene fecha de desembolso")}));

    const rtl::Variant p = runtest::progreso(*s.connection, 1, s.run);
    EXPECT_EQ(p.at(0).toInt(), 5);
    EXPECT_EQ(p.at(1).toInt(), 3);
    // Processed counts the loans gone through, failed ones included: 2 applied + 3 failed = 5.
    EXPECT_EQ(p.at(2).toInt(), 5);
    EXPECT_TRUE(p.at(3).toBool());
    EXPECT_EQ(p.at(4).toString(), QStringLiteral("Proceso terminado con errores"));
}

// Sends arrays that are wrong in one point each and expects the result 1 with a matching text,
// then looks at the tables to see that no refusal left a trace.
TEST_P(Disbursement, BadDataInIsRefusedAndTouchesNothing)
{
    QSqlDatabase db = srv->db();
    addLoan(db, {700201, kAna, "2024-01-15", 12, 2, 1000, 800, 800, 0});
    auto s = signIn();
    // Only the number of this sign-in is kept. It is a real run number, handed out to OTRO, so
    // refusing it depends on the owner and not on the number being unknown.
    const int foreign = signIn(QStringLiteral("OTRO")).run;
    const QString sel = runtest::loanRange(700201, 700201);
    // A Variant of date type. The table also sends the same day as text and as a plain double, and
    // both are refused: the type counts, not only the value.
    const rtl::Variant date = rtl::Variant::fromDate(processDate());
    const rtl::Variant amount(kAmount);
    // Gives each row a literal list of elements in the order company, run, selection, date,
    // amount.
    const auto array = [](std::initializer_list<rtl::Variant> items) {
        return rtl::Variant::arrayOf(items);
    };
    // One refusal per row: name labels a failure, in is sent as it stands, and text is the
    // beginning of the answer, which leaves the rest of the message free.
    struct Case {
        const char* name;
        rtl::Variant in;
        QString text; // the start of the refusal
    } cases[] = {
        {"NotAnArray", rtl::Variant(5),
         QStringLiteral("Datos del proceso no válidos: se esperan 5")},
        {"FourElements", array({1, s.run, sel, date}),
         QStringLiteral("Datos del proceso no válidos: se esperan 5")},
        {"CompanyAsText", array({"1", s.run, sel, date, amount}),
         QStringLiteral("Datos del proceso no válidos: la empresa")},
        {"AnotherCompany", array({2, s.run, sel, date, amount}),
         QStringLiteral("La empresa 2 no corresponde a la sesión")},
        {"RunAsDouble", array({1, double(s.run), sel, date, amount}),
         QStringLiteral("Datos del proceso no válidos: el número de proceso")},
        {"RunOfAnotherUser", array({1, foreign, sel, date, amount}),
         QStringLiteral("El número de proceso %1 no corresponde al usuario DEMO").arg(foreign)},
        {"RunNeverHandedOut", array({1, 2000000000, sel, date, amount}),
         QStringLiteral("El número de proceso 2000000000 no corresponde al usuario DEMO")},
        {"SelectionNotText", array({1, s.run, 7, date, amount}),
         QStringLiteral("Datos del proceso no válidos: la selección")},
        {"SelectionRefused",
         array({1, s.run, QString(sel + QStringLiteral("; DELETE FROM BP_EMPRE")), date, amount}),
         QStringLiteral("Selección no válida: ")},
        {"DateAsText", array({1, s.run, sel, "30/06/2024", amount}),
         QStringLiteral("Fecha de proceso no valida...")},
        {"DateAsDouble", array({1, s.run, sel, processDate(), amount}),
         QStringLiteral("Fecha de proceso no valida...")},
        {"DateOutOfRange", array({1, s.run, sel, rtl::Variant::fromDate(3e6), amount}),
         QStringLiteral("Fecha de proceso no valida...")},
        {"DateInfinite", array({1, s.run, sel, rtl::Variant::fromDate(HUGE_VAL), amount}),
         QStringLiteral("Fecha de proceso no valida...")},
        {"DateMinusInfinite", array({1, s.run, sel, rtl::Variant::fromDate(-HUGE_VAL), amount}),
         QStringLiteral("Fecha de proceso no valida...")},
        {"DateNaN", array({1, s.run, sel, rtl::Variant::fromDate(std::nan("")), amount}),
         QStringLiteral("Fecha de proceso no valida...")},
        {"AmountAsDouble", array({1, s.run, sel, date, 250.5}),
         QStringLiteral("Datos del proceso no válidos: el valor a desembolsar")},
        {"AmountZero", array({1, s.run, sel, date, rtl::Currency()}),
         QStringLiteral("El valor a desembolsar debe ser mayor que cero...")},
        {"AmountNegative", array({1, s.run, sel, date, rtl::Currency::fromScaled(-10000)}),
         QStringLiteral("El valor a desembolsar debe ser mayor que cero...")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString text;
        // The same session and run number serve all the rows, so a refusal must not use the number
        // up or mark it as working; otherwise the next row would get a different text.
        EXPECT_EQ(1, runtest::procesar(*s.connection, c.in, nullptr, &text));
        EXPECT_TRUE(text.startsWith(c.text)) << text.toStdString();
    }
    EXPECT_EQ(runtest::readLoan(db, 700201).balance, 800.0);
    EXPECT_EQ(movements(s.run), 0);
    // Not even a registry row may exist: the data is refused before the run is registered, so a
    // monitor would find no process that never began.
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = ?"),
                    {s.run}),
              0);

    // The wrong number of arguments is a dispatch error.
    rtl::Variant in = cases[3].in;
    // A wrong argument count raises an exception, while bad contents return 1 with a text; callers
    // have to handle both.
    EXPECT_THROW(s.connection->appServer().call(QStringLiteral("Procesar"), in), rtl::EOleError);
    // Progreso: the same ownership of the number.
    rtl::Variant q = rtl::Variant::arrayOf({rtl::Variant(1), rtl::Variant(foreign)});
    // The bounds 0 and −1 make an array with no elements, the place for the output; err begins as
    // an empty text and receives the refusal.
    rtl::Variant o = rtl::Variant::createArray(0, -1), err{QString()};
    EXPECT_EQ(1, s.connection->appServer().call(QStringLiteral("Progreso"), q, o, err).toInt());
    EXPECT_EQ(err.toString(),
              QStringLiteral("El número de proceso %1 no corresponde al usuario DEMO")
                  .arg(foreign));
}

// Checks that numbers grow from one sign-in to the next and that each is recorded for its user.
// The second half relies on that record: a run may come in over another connection of the same
// user.
TEST_P(Disbursement, EverySignInHandsOutANewNumberRecordedForItsUser)
{
    const auto a = signIn();
    const auto b = signIn();
    const auto c = signIn(QStringLiteral("OTRO"));
    EXPECT_GT(a.run, 0);
    // Strictly greater, across different users too, so two sign-ins never share a number here.
    EXPECT_LT(a.run, b.run);
    EXPECT_LT(b.run, c.run);
    // RTRIM removes the blanks with which a fixed-width column would pad the user code.
    EXPECT_EQ(count(srv->db(),
                    QStringLiteral("SELECT COUNT(*) FROM GN_SESIO WHERE RMT_SESI = ? "
                                   "AND RTRIM(COD_USUA) = 'OTRO'"),
                    {c.run}),
              1);
    // The worker's connection sends the number of the form's sign-in: same user, accepted.
    addLoan(srv->db(), {700301, kAna, "2024-01-15", 12, 2, 1000, 800, 800, 0});
    // The run number belongs to the first sign-in and the call goes through the second. Progress
    // is then read over the first connection, as a form would do for its worker.
    EXPECT_EQ(0, runtest::procesar(*b.connection,
                                   runtest::dataIn(1, a.run, runtest::loanRange(700301, 700301),
                                                   processDate(), kAmount)));
    EXPECT_EQ(runtest::progreso(*a.connection, 1, a.run).at(2).toInt(), 1);
}

// Repeats a one-loan run with the bridge flag set at sign-in. The run must be accepted as DEMO's:
// the balance goes from 800 to 1,050.50 and Progreso answers for the same number.
TEST_P(Disbursement, ThroughTheBridgeIdentity)
{
    addLoan(srv->db(), {700401, kAna, "2024-01-15", 12, 2, 1000, 800, 800, 0});
    auto s = signIn(QStringLiteral("DEMO"), true);
    QString text;
    ASSERT_EQ(0, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run, runtest::loanRange(700401, 700401),
                                                   processDate(), kAmount),
                                   nullptr, &text))
        << text.toStdString();
    EXPECT_NEAR(runtest::readLoan(srv->db(), 700401).balance, 1050.5, 1e-9);
    EXPECT_EQ(runtest::progreso(*s.connection, 1, s.run).at(2).toInt(), 1);
}

// One thread runs a large disbursement while this one keeps reading the registry through its own
// connection. Progress must be visible before the run ends, so the run cannot hold all its counts
// back until its last commit.
TEST_P(Disbursement, TheRegistryMovesWhileAnotherConnectionReadsIt)
{
    // Large enough for the run to last over several reads; a short run could end before an
    // intermediate count is seen.
    constexpr int kFirst = 800000, kCount = 60000;
    runtest::addBulkLoans(srv->db(), kFirst, kCount, kAna);
    auto form = signIn();
    const int run = form.run;
    int result = -1;
    QString text;
    // Atomic because both threads use it. The plain variables result and text are written by the
    // worker and read here only after join(), which orders the accesses.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The worker signs in on its own connection but sends the form's run number, the one that
        // the loop below asks the registry for.
        auto w = signIn();
        result = runtest::procesar(*w.connection,
                                   runtest::dataIn(1, run,
                                                   runtest::loanRange(kFirst, kFirst + kCount - 1),
                                                   processDate(), kAmount),
                                   nullptr, &text);
        done = true;
    });
    std::vector<int> seen;
    SClientDataSet rg;
    rg.setRemoteServer(form.connection.get());
    rg.setProviderName(QStringLiteral("DtsPGnRgpro"));
    rg.params().createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
    rg.params().createParam(ftInteger, QStringLiteral("PIN_RMT_IPRO")).setAsInteger(run);
    // Ends the polling after two minutes even if done is never set, so the loop itself cannot go
    // on for ever.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (bool last = false; !last;) {
        // Decided before the read, so one more read follows once the run is done. That last read
        // leaves the final row in rg, where NUM_RGPR is checked after the loop.
        last = done || std::chrono::steady_clock::now() > until;
        // Closing and opening again fetches the row anew; an open data set would keep showing the
        // first count.
        rg.close();
        rg.open();
        // The run may not have registered yet, in which case there is no row and nothing to note.
        if (rg.recordCount() == 1)
            seen.push_back(rg.fieldByName(QStringLiteral("NRO_REGI"))->asInteger());
    }
    worker.join();
    EXPECT_EQ(result, 0) << text.toStdString();
    // A value strictly between 0 and 60,000 is what proves the point; seeing only the two ends
    // would also fit a registry written once.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int n) { return n > 0 && n < kCount; }))
        << "no value seen between 0 and the total";
    // The count may repeat between two reads but must not go back.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(rg.fieldByName(QStringLiteral("NUM_RGPR"))->asInteger(), kCount);
    const rtl::Variant p = runtest::progreso(*form.connection, 1, run);
    EXPECT_EQ(p.at(2).toInt(), kCount);
    EXPECT_TRUE(p.at(3).toBool());
    EXPECT_EQ(movements(run), kCount);
}

// Two disbursements of other amounts at once on the same date over overlapping selections:
// every loan of the overlap takes one of them, never both; the other run logs it and goes on.
TEST_P(Disbursement, TwoRunsAtOnceOnOverlappingSelections)
{
    // The first run takes 900000 to 914999 and the second 905000 to 919999: 5,000 loans belong to
    // each alone and 10,000 to both.
    constexpr int kFirst = 900000, kCount = 20000;
    runtest::addBulkLoans(srv->db(), kFirst, kCount, kAna);
    auto one = signIn();
    auto two = signIn();
    // Starts a run in its own thread. The session and the result are captured by reference, so
    // they must live until the thread is joined; each thread gets its own pair and shares neither.
    const auto run = [&](runtest::Signed& s, int first, int last, qint64 scaled, int& result) {
        return std::thread([&s, first, last, scaled, &result] {
            result = runtest::procesar(*s.connection,
                                       runtest::dataIn(1, s.run, runtest::loanRange(first, last),
                                                       processDate(),
                                                       rtl::Currency::fromScaled(scaled)));
        });
    };
    // Starts at −1, a value distinct from the 0 and 1 that these tests expect from Procesar.
    int r1 = -1, r2 = -1;
    std::thread a = run(one, kFirst, kFirst + 14999, 1000000, r1);           // 100.00
    std::thread b = run(two, kFirst + 5000, kFirst + kCount - 1, 70000, r2); // 7.00
    a.join();
    b.join();
    QSqlDatabase db = srv->db();
    // Each loan's balance was 1,000,000 + (loan − first).
    const auto took = [&](int from, int to, double added) {
        return count(db,
                     QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE COD_EMPR = 1 AND "
                                    "RMT_PRES BETWEEN ? AND ? AND "
                                    "ABS(SAL_PRES - (1000000 + (RMT_PRES - ?) + ?)) < 0.001"),
                     {from, to, kFirst, added});
    };
    // Nobody competes for these loans, so all of them must have the first run's amount.
    EXPECT_EQ(took(kFirst, kFirst + 4999, 100), 5000);

    // How the overlap is divided depends on timing, so only the sum is fixed. It reaches 10,000
    // only if every loan was paid once.
    EXPECT_EQ(took(kFirst + 5000, kFirst + 14999, 100) + took(kFirst + 5000, kFirst + 14999, 7),
              10000);
    EXPECT_EQ(took(kFirst + 15000, kFirst + kCount - 1, 7), 5000);
    // One standing movement per loan, whichever run paid it.
    EXPECT_EQ(count(db,
                    QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE COD_EMPR = 1 AND "
                                   "RMT_PRES BETWEEN ? AND ? AND EST_MOVI = 'V'"),
                    {kFirst, kFirst + kCount - 1}),
              kCount);
    // Counts all the movements of the two runs, whatever their state, so a payment that was
    // written and then marked otherwise would show as an excess.
    EXPECT_EQ(movements(one.run) + movements(two.run), kCount);
    // The loser of each overlapping loan says why, once per loan.
    EXPECT_EQ(count(db,
                    QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP IN (?, ?) AND "
                                   "TXT_ERRO LIKE '%ya tiene un desembolso complementario "
                                   "vigente con fecha de proceso%'"),
                    {one.run, two.run}),
              10000);
    // Either run may win the entire overlap and end with 0, but then the other was refused 10,000
    // loans; both ending with 0 is impossible.
    EXPECT_TRUE(r1 != 0 || r2 != 0) << "the refused loans make a run end with errors";
}

// Returns once the run has read its loans and waits for the ones another transaction holds:
// on PostgreSQL seen from a connection of its own (a transaction keeps its first view of the
// activity); SQLite shows no waits, so a pause stands for it there.
void waitForTheRunToWait(QSqlDatabase db, bool pg)
{
    // The pause assumes that 300 ms are enough for the run to reach the lock; nothing confirms it
    // on SQLite.
    if (!pg) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return;
    }
    {
        // The clone gets a connection name of its own and is opened separately, so the transaction
        // that holds the loans stays untouched on db.
        QSqlDatabase other = QSqlDatabase::cloneDatabase(db, QStringLiteral("waiting"));
        ASSERT_TRUE(other.open());
        QSqlQuery waiting(other);
        // At most 400 tries of 25 ms, about ten seconds. When they run out the function returns
        // without a failure, and the checks of the test decide.
        for (int tries = 0; tries < 400; ++tries) {
            // Looks for a session of this database that is waiting for a lock. It does not ask
            // which session, so the test must have no other waiter at that moment.
            if (waiting.exec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                            "datname = current_database() AND "
                                            "wait_event_type = 'Lock'")) &&
                waiting.next() && waiting.value(0).toInt() > 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    // Comes after the inner block because the query and the database object have to be gone before
    // Qt can remove the connection cleanly.
    QSqlDatabase::removeDatabase(QStringLiteral("waiting"));
}

// Another transaction holds some loans of the run's first batch and changes them while the run
// waits for them; the run pays each as it stands once that transaction commits, or refuses it.
TEST_P(Disbursement, LoansChangedWhileTheRunWaitsArePaidAsTheyStandAfterwards)
{
    // Of the 1,500 loans four are changed while the run waits: one gets a new balance, one becomes
    // payable, one stops being payable and one is paid by somebody else. The run has to judge them
    // by their committed state.
    constexpr int kFirst = 910000, kCount = 1500;
    runtest::addBulkLoans(srv->db(), kFirst, kCount, kAna);
    QSqlDatabase db = srv->db();
    const double amount = kAmount.toDouble();
    struct Case {
        // Added to kFirst it gives the loan, and added to 1,000,000 its starting balance: offset
        // 10 is loan 910010 with 1,000,010.
        int offset;
        const char* change; // on loan ?1
        double before;      // the balance the movement starts from, past 1,000,000 + offset
        // Part of the logged reason, or nullptr when the loan has to be paid; the checks at the
        // end branch on it.
        const char* refusal;
    } cases[] = {
        {10,
         "UPDATE BP_EMPRE SET SAL_PRES = SAL_PRES + 1000, SAL_CAPI = SAL_CAPI + 1000 "
         "WHERE COD_EMPR = 1 AND RMT_PRES = ?",
         1000, nullptr},
        // Refused as read (disbursed after the process date), payable once changed.
        {20,
         "UPDATE BP_EMPRE SET FEC_DESE = '2024-01-15 00:00:00' WHERE COD_EMPR = 1 "
         "AND RMT_PRES = ?",
         0, nullptr},
        {30,
         "UPDATE BP_EMPRE SET FEC_DESE = '2024-07-01 00:00:00' WHERE COD_EMPR = 1 "
         "AND RMT_PRES = ?",
         0, "es anterior a la fecha de desembolso"},
        // Paid meanwhile by a disbursement of its own.
        {40, "UPDATE BP_EMPRE SET SAL_PRES = SAL_PRES + 7 WHERE COD_EMPR = 1 AND RMT_PRES = ?", 0,
         "ya tiene un desembolso complementario vigente"},
    };
    // Set before the run starts, so that the run first reads loan 910020 with a disbursement day
    // after the process date. The change made later moves it back to January.
    exec(db,
         QStringLiteral("UPDATE BP_EMPRE SET FEC_DESE = '2024-07-01 00:00:00' WHERE "
                        "COD_EMPR = 1 AND RMT_PRES = ?"),
         {kFirst + 20});
    auto s = signIn();
    QSqlQuery hold(db);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, which stops the run's writes anywhere in
    // the database. A PostgreSQL BEGIN locks nothing yet.
    ASSERT_TRUE(hold.exec(srv->pg() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")));
    // PostgreSQL locks by row, so the four loans are taken one by one. SQLite needs nothing more
    // than the lock it already holds.
    if (srv->pg()) {
        for (const auto& c : cases)
            ASSERT_TRUE(hold.exec(QStringLiteral("SELECT 1 FROM BP_EMPRE WHERE COD_EMPR = 1 AND "
                                                 "RMT_PRES = %1 FOR UPDATE")
                                      .arg(kFirst + c.offset)));
    }
    int result = -1;
    // The run works in another thread and stores its answer in result, so this thread stays free
    // to make the changes.
    std::thread running = runtest::procesarAside(s, kFirst, kCount, kAmount, result);
    // The changes must come after this: made before the run has read its loans, they would be
    // plain starting data and the test would prove nothing.
    waitForTheRunToWait(db, srv->pg());
    // The loan number replaces the question mark in the text, because hold runs plain statements
    // and binds nothing. Each change has a single question mark.
    for (const auto& c : cases)
        ASSERT_TRUE(hold.exec(QString::fromLatin1(c.change).replace(u'?',
                                                                    QString::number(kFirst +
                                                                                    c.offset))))
            << hold.lastError().text().toStdString();
    // The movement that goes with the 7 added to loan 910040: 1,000,040 → 1,000,047, standing, and
    // on the process date of the run. Its RMT_IPRO is 0, so it does not count among the run's own
    // movements.
    for (const int offset : {40})
        ASSERT_TRUE(hold.exec(
            QStringLiteral(
                "INSERT INTO BP_MVDES (COD_EMPR, RMT_PRES, RMT_IPRO, FEC_PROC, VAL_DESE, SAL_ANTE, "
                "SAL_NUEV, ACT_USUA, ACT_HORA, ACT_ESTA, EST_MOVI) VALUES (1, %1, 0, '%2', 7, "
                "1000040, 1000047, 'OTRO', '2024-06-30 09:00:00', 'A', 'V')")
                .arg(kFirst + offset)
                .arg(datacore::sqlvalues::dateTimeText(processDate()))))
            << hold.lastError().text().toStdString();
    // Makes the changes visible and frees the loans in one step; until then the run waits, so
    // join() has to come after it.
    ASSERT_TRUE(hold.exec(QStringLiteral("COMMIT")));
    running.join();
    EXPECT_EQ(result, 1) << "two loans are refused";

    const QStringList log = runtest::logTexts(db, s.run);
    for (const auto& c : cases) {
        const int loan = kFirst + c.offset;
        SCOPED_TRACE(loan);
        const auto row = runtest::readLoan(db, loan);
        const QString mine = QStringLiteral("<b>%1:</b>").arg(loan);
        // Counts the log entries that begin with this loan's number: exactly one for a refused
        // loan, none for a paid one.
        const auto logged = std::count_if(log.begin(), log.end(),
                                          [&](const QString& t) { return t.startsWith(mine); });
        QSqlQuery q(db);
        // Only the movement of this run. For loan 910040 the foreign one must not be taken for it.
        q.prepare(QStringLiteral("SELECT SAL_ANTE, SAL_NUEV, SPR_ANTE FROM BP_MVDES WHERE "
                                 "COD_EMPR = 1 AND RMT_PRES = ? AND RMT_IPRO = ?"));
        q.addBindValue(loan);
        q.addBindValue(s.run);
        ASSERT_TRUE(q.exec());
        if (c.refusal) {
            EXPECT_FALSE(q.next()) << "not paid";
            // Standing movements from any run: loan 910030 was paid by nobody and has 0, while
            // loan 910040 has the one inserted by the other transaction.
            EXPECT_EQ(count(db,
                            QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE COD_EMPR = 1 AND "
                                           "RMT_PRES = ? AND EST_MOVI = 'V'"),
                            {loan}),
                      c.offset == 30 ? 0 : 1);
            ASSERT_EQ(logged, 1);
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& t) {
                return t.startsWith(mine) && t.contains(QString::fromUtf8(c.refusal));
            }));
            continue;
        }
        // For loan 910010 this is 1,000,000 + 10 + 1,000 = 1,001,010, and the run must bring it to
        // 1,001,260.50. Starting from the value read before the wait would give 1,000,260.50 and
        // lose the 1,000.
        const double before = 1000000 + c.offset + c.before;
        ASSERT_TRUE(q.next());
        EXPECT_DOUBLE_EQ(q.value(0).toDouble(), before);
        EXPECT_DOUBLE_EQ(q.value(1).toDouble(), before + amount);
        // The second pair of balance columns must hold the fresh value as well, since the movement
        // records the loan as it was when paid.
        EXPECT_DOUBLE_EQ(q.value(2).toDouble(), before);
        EXPECT_FALSE(q.next()) << "one movement";
        EXPECT_DOUBLE_EQ(row.balance, before + amount);
        EXPECT_EQ(logged, 0);
    }
    // One standing movement on every loan, the one paid meanwhile included; the others paid.
    EXPECT_EQ(count(db,
                    QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE COD_EMPR = 1 AND "
                                   "RMT_PRES BETWEEN ? AND ? AND EST_MOVI = 'V'"),
                    {kFirst, kFirst + kCount - 1}),
              kCount - 1);
    // 1,498: the run paid neither loan 910030 nor loan 910040.
    EXPECT_EQ(movements(s.run), kCount - 2);
    EXPECT_EQ(log.size(), 2);
}

// A standing movement recorded by another transaction while the run waits for its loan, the
// loan itself left as it was: the run read the loan before, so the database's rule of one
// standing movement per loan and date refuses the run's, and the run logs the loan.
TEST_P(Disbursement, AMovementRecordedWhileTheRunWaitsIsRefusedByTheDatabase)
{
    // The held loan is 920010, with a starting balance of 1,000,010. The other 49 have to be paid.
    constexpr int kFirst = 920000, kCount = 50, kHeld = kFirst + 10;
    runtest::addBulkLoans(srv->db(), kFirst, kCount, kAna);
    QSqlDatabase db = srv->db();
    auto s = signIn();
    QSqlQuery hold(db);
    // Same way of holding as in the test before: SQLite's write lock for the database, or one
    // locked row on PostgreSQL.
    ASSERT_TRUE(hold.exec(srv->pg() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")));
    if (srv->pg()) {
        ASSERT_TRUE(hold.exec(
            QStringLiteral("SELECT 1 FROM BP_EMPRE WHERE COD_EMPR = 1 AND RMT_PRES = %1 FOR UPDATE")
                .arg(kHeld)));
    }
    int result = -1;
    std::thread running = runtest::procesarAside(s, kFirst, kCount, kAmount, result);
    waitForTheRunToWait(db, srv->pg());
    // Only the movement is written; the loan keeps its balance. Nothing in the loan's row shows
    // the payment, so the refusal has to come from the movements.
    ASSERT_TRUE(hold.exec(
        QStringLiteral("INSERT INTO BP_MVDES (COD_EMPR, RMT_PRES, RMT_IPRO, FEC_PROC, VAL_DESE, "
                       "SAL_ANTE, SAL_NUEV, ACT_USUA, ACT_HORA, ACT_ESTA, EST_MOVI) VALUES (1, %1, "
                       "0, '%2', 7, 1000010, 1000017, 'OTRO', '2024-06-30 09:00:00', 'A', 'V')")
            .arg(kHeld)
            .arg(datacore::sqlvalues::dateTimeText(processDate()))))
        << hold.lastError().text().toStdString();
    ASSERT_TRUE(hold.exec(QStringLiteral("COMMIT")));
    running.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(count(db,
                    QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE COD_EMPR = 1 AND "
                                   "RMT_PRES = ? AND EST_MOVI = 'V'"),
                    {kHeld}),
              1)
        << "paid once, by the other transaction";
    // Still the starting balance: the run's 250.50 must not stay on the loan when its movement is
    // refused, or loan and movements would disagree.
    EXPECT_DOUBLE_EQ(runtest::readLoan(db, kHeld).balance, 1000010);
    // 50 − 1 = 49: the refusal costs the run only the held loan.
    EXPECT_EQ(movements(s.run), kCount - 1);
    const QStringList log = runtest::logTexts(db, s.run);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("<b>%1:</b>").arg(kHeld))) << log[0].toStdString();
    // The log gives the run's own wording for a loan already paid, not the raw message of the
    // database.
    EXPECT_TRUE(log[0].contains(QStringLiteral("ya tiene un desembolso complementario vigente")));
}

// Sends the same data twice at once under one run number, from two sessions of the same user. The
// first call is held up inside its work so that the second certainly meets a working run.
TEST_P(Disbursement, ASecondProcesarOfAWorkingRunIsRefused)
{
    addLoan(srv->db(), {700501, kAna, "2024-01-15", 12, 2, 1000, 800, 800, 0});
    auto form = signIn();
    auto worker = signIn();
    const rtl::Variant in = runtest::dataIn(1, form.run, runtest::loanRange(700501, 700501),
                                            processDate(), kAmount);
    // The test holds the database so that the first run waits inside its work.
    QSqlDatabase db = srv->db();
    QSqlQuery hold(db);
    ASSERT_TRUE(hold.exec(srv->pg() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")));
    if (srv->pg()) {
        // The strongest table lock conflicts even with reads, so the first run stops as soon as it
        // touches the registry.
        ASSERT_TRUE(hold.exec(QStringLiteral("LOCK TABLE GN_RGPRO IN ACCESS EXCLUSIVE MODE")));
    }
    int first = -1;
    std::thread running([&] { first = runtest::procesar(*worker.connection, in); });
    // Gives the first call time to reach its wait; the second must not arrive before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    QString text;
    // The refusal has to come while the lock is still held: a second call that waited for the
    // registry would never return, because the COMMIT that frees it comes after.
    EXPECT_EQ(1, runtest::procesar(*form.connection, in, nullptr, &text));
    EXPECT_EQ(text, QStringLiteral("El proceso %1 ya está en ejecución").arg(form.run));
    ASSERT_TRUE(hold.exec(QStringLiteral("COMMIT")));
    running.join();
    // The refused call must not disturb the first, which finishes normally once the lock is gone
    // and pays its single loan once.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(movements(form.run), 1);

    if (srv->pg()) {
        // Another server working on the number holds its advisory lock.
        ASSERT_TRUE(hold.exec(
            QStringLiteral("SELECT pg_advisory_lock(%1, %2)").arg(0x4E4250).arg(worker.run)));
        // Another run number with the same selection, date and amount as the completed run. The
        // same array serves both calls below, so the different answers come from the lock alone.
        const rtl::Variant again = runtest::dataIn(1, worker.run,
                                                   runtest::loanRange(700501, 700501),
                                                   processDate(), kAmount);
        EXPECT_EQ(1, runtest::procesar(*form.connection, again, nullptr, &text));
        EXPECT_EQ(text, QStringLiteral("El proceso %1 ya está en ejecución").arg(worker.run));
        // Released on the connection that took it, as PostgreSQL requires for session locks.
        ASSERT_TRUE(hold.exec(
            QStringLiteral("SELECT pg_advisory_unlock(%1, %2)").arg(0x4E4250).arg(worker.run)));
        // Then it is the same disbursement as the one that completed: refused, nothing paid.
        EXPECT_EQ(1, runtest::procesar(*form.connection, again, nullptr, &text));
        // With the lock gone the number is free, and the refusal now rests on the disbursement
        // having been applied already.
        EXPECT_TRUE(text.contains(QStringLiteral("ya se aplicó"))) << text.toStdString();
        EXPECT_EQ(movements(form.run), 1);
    }
}

// Supplies the backends as parameters; without an instantiation the TEST_P bodies above would not
// run.
SVC_INSTANTIATE(Disbursement);

} // namespace
