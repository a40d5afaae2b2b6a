// The run's arithmetic on loans whose amount (VAL_PRES), balance (SAL_PRES) and capital
// (SAL_CAPI) all differ from each other and from the disbursement, so that a value taken from
// the wrong column or written to the wrong one shows: the loan, its movement row's before and
// after columns, the preview and the reversal, by hand on both databases. And a loan the
// database itself refuses inside a batch (a trigger of the test): the batch is redone loan by
// loan, the others are paid, the refused one is logged and the run ends with errors.
#include <QSqlQuery>

#include <gtest/gtest.h>

#include "run_fixture.h"
#include "services_fixture.h"

using runtest::addLoan;
using runtest::processDate;
using svctest::count;
using svctest::exec;

namespace {

// The one employee of these loans. SetUp registers the number, addLoan ties each loan to it, and
// the refusal test expects the same digits, 88000031, inside the log text.
constexpr double kLeo = 88000031;
// Currency counts in ten-thousandths, so 2,505,000 stands for 250.5000. Built from the integer,
// the amount carries no binary rounding into the run.
const rtl::Currency kAmount = rtl::Currency::fromScaled(2505000); // 250.50

// "yyyy-MM-dd" of a date column as either driver returns it, empty for Null.
QString dayOf(const QVariant& v)
{
    // Null has to stay apart from a real day: the empty QString returned here equals the QString()
    // that the expectations use for a Null date.
    if (v.isNull())
        return QString();
    // A QDateTime is formatted and anything else is taken as text whose first ten characters are
    // the day, so "2024-05-31 00:00:00" gives "2024-05-31" and both forms compare equal.
    return v.typeId() == QMetaType::QDateTime
               ? v.toDateTime().toString(QStringLiteral("yyyy-MM-dd"))
               : v.toString().left(10);
}

// A loan's money columns with their Nulls: VAL_PRES, SAL_PRES, SAL_CAPI, VAL_CUOT, FEC_PROC.
struct Columns {
    // Held as QVariant and not as double, because Null and 0 must differ: loan 700602 starts with
    // a Null instalment and loan 700603 with 0.
    QVariant amount, balance, capital, instalment;
    QString processDay;
};

// Reads one loan of company 1 straight from its table, past the services under test. A failed
// query or an absent loan throws, which ends the test there; a row of Nulls would otherwise pass
// for data.
Columns columnsOf(QSqlDatabase db, int loan)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT VAL_PRES, SAL_PRES, SAL_CAPI, VAL_CUOT, FEC_PROC FROM "
                             "BP_EMPRE WHERE COD_EMPR = 1 AND RMT_PRES = ?"));
    q.addBindValue(loan);
    if (!q.exec() || !q.next())
        throw std::runtime_error("loan not found: " + std::to_string(loan));
    // The values fill Columns by position, so the order of the SELECT list and the order of the
    // members have to change together.
    return {q.value(0), q.value(1), q.value(2), q.value(3), dayOf(q.value(4))};
}

// Compares a column with its expected value, Null included. The ASSERT below leaves only this
// function, so after a Null where a number was due the caller still checks its other columns.
void expectNumber(const QVariant& got, const QVariant& expected, const char* what)
{
    if (expected.isNull()) {
        EXPECT_TRUE(got.isNull()) << what << " is " << got.toDouble() << ", not Null";
        return;
    }
    // The opposite case: a Null read as double is 0, which would satisfy an expected 0.
    ASSERT_FALSE(got.isNull()) << what << " is Null";
    // The margin of 1e-6 absorbs binary fractions such as 2,596.17 and is far below one cent.
    EXPECT_NEAR(got.toDouble(), expected.toDouble(), 1e-6) << what;
}

// Fixture of both tests here: the base class brings up the server for the backend in turn, and
// this class adds the employee and shortens sign-in and log reading.
class DisbursementColumns : public svctest::OnBackend {
protected:
    void SetUp() override
    {
        // The base has to run first, because it provides srv, whose database receives the
        // employee.
        svctest::OnBackend::SetUp();
        // A skip or fatal failure in the base's SetUp returns from that function only, so this one
        // has to stop by itself when there is no server to use.
        if (!srv)
            return;
        runtest::addEmployee(srv->db(), 1, kLeo, QStringLiteral("LEO"), QStringLiteral("COLUMNAS"));
    }
    runtest::Signed signIn()
    {
        // The result carries the connection the calls go through and the run number that the run
        // and its reversal are identified by.
        return runtest::signIn(srv->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
    }
    QStringList logTexts(int run) { return runtest::logTexts(srv->db(), run); }
};

// Takes three loans through preview, run and reversal in that order. The preview must come first,
// as it shows the state before the run, and the reversal needs the disbursement number that the
// run returns. Each loan has three different money values, so swapping two columns changes at
// least one checked number.
TEST_P(DisbursementColumns, AmountBalanceAndCapitalEachFromItsOwnColumn)
{
    QSqlDatabase db = srv->db();
    // A default QVariant is Null; it stands for an instalment that was never set.
    const QVariant null;
    // The loan's columns after the run, worked out by hand. The first three are the starting value
    // plus 250.50, for example 750,000 → 750,250.50 for the capital of loan 700601.
    struct After {
        double amount, balance, capital, instalment;
    };
    struct Case {
        // Filled by position: loan, employee, disbursement day, agreed and paid instalments,
        // amount, balance, capital, rate. The first case has 12 − 2 = 10 instalments left.
        runtest::TestLoan loan;
        QVariant instalmentBefore; // VAL_CUOT before the run, Null allowed
        const char* processBefore; // FEC_PROC before the run, nullptr = Null
        After after;
    } cases[] = {
        // n = 10 at 1 %: the annuity of the new capital 750,250.50 (not of the balance
        // 900,250.50) is 750,250.50 · 0.01 / (1 − 1.01^−10) = 79,213.0057… → 79,213.01.
        {{700601, kLeo, "2024-01-15", 12, 2, 1500000, 900000, 750000, 0.01},
         61000.0,
         "2024-05-31",
         {1500250.5, 900250.5, 750250.5, 79213.01}},
        // n = 5 at rate 0: 550.50 / 5 = 110.10 (the balance would give 140.10).
        {{700602, kLeo, "2024-02-01", 6, 1, 600, 450, 300, 0},
         null,
         nullptr,
         {850.5, 700.5, 550.5, 110.10}},
        // n = 7 at 1.25 %: 1,201.27 · 0.0125 / (1 − 1.0125^−7) = 180.2970… → 180.30.
        {{700603, kLeo, "2023-11-20", 10, 3, 5000, 2345.67, 950.77, 0.0125},
         0.0,
         "2024-06-29",
         {5250.5, 2596.17, 1201.27, 180.30}},
    };
    // What the database returned before the run, by loan number. The check after the reversal
    // compares the instalment and the process day with it, so Null is expected back as Null.
    std::map<int, Columns> before;
    for (const Case& c : cases) {
        addLoan(db, c.loan);
        // The list given to addLoan names neither the instalment nor the process date, so this
        // update sets them. A nullptr day becomes a default QVariant and is bound as Null.
        exec(db,
             QStringLiteral("UPDATE BP_EMPRE SET VAL_CUOT = ?, FEC_PROC = ? WHERE COD_EMPR = 1 "
                            "AND RMT_PRES = ?"),
             {c.instalmentBefore,
              c.processBefore
                  ? QVariant(QString::fromLatin1(c.processBefore) + QStringLiteral(" 00:00:00"))
                  : QVariant(),
              c.loan.loan});
        // Read back after the update, so that the snapshot holds the prepared values.
        before[c.loan.loan] = columnsOf(db, c.loan.loan);
    }
    const QString selection = runtest::loanRange(700601, 700603);
    auto s = signIn();

    // The preview shows the same before and after values and writes nothing.
    const auto preview = runtest::preview(*s.connection, 1, selection, processDate(), kAmount);
    // Fatal on purpose: the loop uses the same index for the preview and for cases, so a different
    // row count would read past the end.
    ASSERT_EQ(preview.size(), std::size(cases));
    // Rows are matched by position, which also requires the preview to list the loans in ascending
    // number, as cases does.
    for (size_t i = 0; i < preview.size(); ++i) {
        const Case& c = cases[i];
        auto row = preview[i];
        SCOPED_TRACE(c.loan.loan);
        EXPECT_EQ(row[QStringLiteral("RMT_PRES")].toInt(), c.loan.loan);
        // The columns with the table's own names carry the value before, those ending in NU the
        // value after: 900,000 in SAL_PRES beside 900,250.50 in SAL_PRNU. Checking the first group
        // against the untouched loan also shows that the preview did not mix the two.
        expectNumber(row[QStringLiteral("VAL_PRES")], c.loan.amount, "preview VAL_PRES");
        expectNumber(row[QStringLiteral("SAL_PRES")], c.loan.balance, "preview SAL_PRES");
        expectNumber(row[QStringLiteral("SAL_CAPI")], c.loan.capital, "preview SAL_CAPI");
        expectNumber(row[QStringLiteral("VAL_PRNU")], c.after.amount, "preview VAL_PRNU");
        expectNumber(row[QStringLiteral("SAL_PRNU")], c.after.balance, "preview SAL_PRNU");
        expectNumber(row[QStringLiteral("SAL_CANU")], c.after.capital, "preview SAL_CANU");
        expectNumber(row[QStringLiteral("VAL_CUNU")], c.after.instalment, "preview VAL_CUNU");
    }

    rtl::Variant out;
    QString text;
    // Fatal if it fails, since the disbursement number read from the output below is the key of
    // the queries that follow.
    ASSERT_EQ(0, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run, selection, processDate(), kAmount),
                                   &out, &text))
        << text.toStdString();
    // The last of the six output elements is the disbursement number, stored in RMT_DESE of the
    // movement rows and passed to the reversal.
    const int id = out.at(5).toInt();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loan.loan);
        const Columns now = columnsOf(db, c.loan.loan);
        expectNumber(now.amount, c.after.amount, "VAL_PRES");
        expectNumber(now.balance, c.after.balance, "SAL_PRES");
        expectNumber(now.capital, c.after.capital, "SAL_CAPI");
        expectNumber(now.instalment, c.after.instalment, "VAL_CUOT");
        // The process date replaces whatever was there: 31 May, Null and 29 June all become 30
        // June.
        EXPECT_EQ(now.processDay, QStringLiteral("2024-06-30"));

        QSqlQuery m(db);
        // Loan and disbursement together must pick exactly one movement; the check after the
        // columns fetches once more to show that there is no second.
        m.prepare(QStringLiteral("SELECT VAL_DESE, SAL_ANTE, SAL_NUEV, VPR_ANTE, VPR_NUEV, "
                                 "SPR_ANTE, SPR_NUEV, SCA_ANTE, SCA_NUEV, VCU_ANTE, VCU_NUEV, "
                                 "FPR_ANTE, FPR_NUEV, EST_MOVI FROM BP_MVDES WHERE COD_EMPR = 1 "
                                 "AND RMT_PRES = ? AND RMT_DESE = ?"));
        m.addBindValue(c.loan.loan);
        m.addBindValue(id);
        ASSERT_TRUE(m.exec() && m.next());
        expectNumber(m.value(0), 250.5, "VAL_DESE");
        // The balance is recorded in two pairs of columns, SAL_ANTE with SAL_NUEV and SPR_ANTE
        // with SPR_NUEV, and both pairs are checked.
        expectNumber(m.value(1), c.loan.balance, "SAL_ANTE");
        expectNumber(m.value(2), c.after.balance, "SAL_NUEV");
        expectNumber(m.value(3), c.loan.amount, "VPR_ANTE");
        expectNumber(m.value(4), c.after.amount, "VPR_NUEV");
        expectNumber(m.value(5), c.loan.balance, "SPR_ANTE");
        expectNumber(m.value(6), c.after.balance, "SPR_NUEV");
        expectNumber(m.value(7), c.loan.capital, "SCA_ANTE");
        expectNumber(m.value(8), c.after.capital, "SCA_NUEV");
        // Expected Null for loan 700602 and 0 for loan 700603: the movement must keep that
        // difference, because the reversal has to bring it back.
        expectNumber(m.value(9), c.instalmentBefore, "VCU_ANTE");
        expectNumber(m.value(10), c.after.instalment, "VCU_NUEV");
        EXPECT_EQ(dayOf(m.value(11)),
                  c.processBefore ? QString::fromLatin1(c.processBefore) : QString());
        EXPECT_EQ(dayOf(m.value(12)), QStringLiteral("2024-06-30"));
        // Trimmed because a fixed-width character column may come back padded with blanks. V is
        // the state of a standing movement.
        EXPECT_EQ(m.value(13).toString().trimmed(), QStringLiteral("V"));
        EXPECT_FALSE(m.next()) << "one movement row per loan";
    }

    // The reversal puts every column back as it was, Nulls included.
    ASSERT_EQ(0, runtest::reversar(*s.connection, 1, s.run, id, &out, &text)) << text.toStdString();
    // The third element has to equal the three loans of the table.
    EXPECT_EQ(out.at(2).toInt(), int(std::size(cases)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loan.loan);
        const Columns& was = before.at(c.loan.loan);
        const Columns now = columnsOf(db, c.loan.loan);
        expectNumber(now.amount, c.loan.amount, "restored VAL_PRES");
        expectNumber(now.balance, c.loan.balance, "restored SAL_PRES");
        expectNumber(now.capital, c.loan.capital, "restored SAL_CAPI");
        // Compared with the snapshot and not with the loan's definition, which has no instalment:
        // 61,000, Null and 0 have to return.
        expectNumber(now.instalment, was.instalment, "restored VAL_CUOT");
        EXPECT_EQ(now.processDay, was.processDay);

        // The run's movement is marked reversed; the reversal's own row runs the other way.
        QSqlQuery m(db);
        // Here o is the movement written by the run and r the row whose RMT_MORI points back to
        // it. The inner join gives no row when the reversal wrote none, and the ASSERT below then
        // fails.
        m.prepare(QStringLiteral("SELECT r.VAL_DESE, r.SAL_ANTE, r.SAL_NUEV, r.VPR_ANTE, "
                                 "r.VPR_NUEV, r.SPR_ANTE, r.SPR_NUEV, r.SCA_ANTE, r.SCA_NUEV, "
                                 "r.VCU_ANTE, r.VCU_NUEV, r.FPR_ANTE, r.FPR_NUEV, r.EST_MOVI, "
                                 "o.EST_MOVI FROM BP_MVDES r JOIN BP_MVDES o ON o.RMT_MOVI = "
                                 "r.RMT_MORI WHERE o.COD_EMPR = 1 AND o.RMT_PRES = ? AND "
                                 "o.RMT_DESE = ?"));
        m.addBindValue(c.loan.loan);
        m.addBindValue(id);
        ASSERT_TRUE(m.exec() && m.next());
        // The reversal carries the disbursed value with its sign turned, and each pair of before
        // and after columns is swapped: for loan 700601 the balance goes from 900,250.50 to
        // 900,000.
        expectNumber(m.value(0), -250.5, "reversal VAL_DESE");
        expectNumber(m.value(1), c.after.balance, "reversal SAL_ANTE");
        expectNumber(m.value(2), c.loan.balance, "reversal SAL_NUEV");
        expectNumber(m.value(3), c.after.amount, "reversal VPR_ANTE");
        expectNumber(m.value(4), c.loan.amount, "reversal VPR_NUEV");
        expectNumber(m.value(5), c.after.balance, "reversal SPR_ANTE");
        expectNumber(m.value(6), c.loan.balance, "reversal SPR_NUEV");
        expectNumber(m.value(7), c.after.capital, "reversal SCA_ANTE");
        expectNumber(m.value(8), c.loan.capital, "reversal SCA_NUEV");
        expectNumber(m.value(9), c.after.instalment, "reversal VCU_ANTE");
        expectNumber(m.value(10), c.instalmentBefore, "reversal VCU_NUEV");
        EXPECT_EQ(dayOf(m.value(11)), QStringLiteral("2024-06-30"));
        EXPECT_EQ(dayOf(m.value(12)),
                  c.processBefore ? QString::fromLatin1(c.processBefore) : QString());
        // The reversal's own row has state X, while the original changes from V to R, so neither
        // counts as standing any more.
        EXPECT_EQ(m.value(13).toString().trimmed(), QStringLiteral("X"));
        EXPECT_EQ(m.value(14).toString().trimmed(), QStringLiteral("R"));
        EXPECT_FALSE(m.next()) << "one reversal row per movement";
    }
}

// A trigger of the test refuses the update of one loan: the database refuses the batch that
// holds it, and the run must redo that batch loan by loan.
class RefusingTrigger {
public:
    // Installs the refusal for one loan. The number goes into the text through arg() because
    // neither database accepts bound parameters in CREATE TRIGGER.
    RefusingTrigger(QSqlDatabase db, bool pg, int loan) : db_(db), pg_(pg)
    {
        if (pg_) {
            // PostgreSQL triggers call a function, so it has to exist before the trigger that
            // names it.
            exec(db_, QStringLiteral("CREATE OR REPLACE FUNCTION nbp_prueba_rechazo() RETURNS "
                                     "trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
                                     "'préstamo bloqueado por la prueba'; END $$"));
            // The WHEN condition limits the refusal to one loan; updates of other rows pass. The
            // exception fails the whole statement, so a statement that updates several loans fails
            // for all of them.
            exec(db_, QStringLiteral("CREATE TRIGGER nbp_prueba_rechazo BEFORE UPDATE ON "
                                     "BP_EMPRE FOR EACH ROW WHEN (NEW.RMT_PRES = %1) EXECUTE "
                                     "FUNCTION nbp_prueba_rechazo()")
                          .arg(loan));
        } else {
            // SQLite keeps the body inside the trigger. RAISE(ABORT) undoes the current statement
            // but leaves its transaction open. The message is the same as in the other branch, so
            // one expectation serves both databases.
            exec(db_, QStringLiteral("CREATE TRIGGER NBP_PRUEBA_RECHAZO BEFORE UPDATE ON "
                                     "BP_EMPRE WHEN NEW.RMT_PRES = %1 BEGIN SELECT "
                                     "RAISE(ABORT, 'préstamo bloqueado por la prueba'); END")
                          .arg(loan));
        }
    }
    // Removes the trigger even when an ASSERT leaves the test early, so later updates of that loan
    // are not refused.
    ~RefusingTrigger()
    {
        // The drops run on a plain query whose result is not examined: QSqlQuery reports errors
        // through its return value, so nothing is thrown out of the destructor.
        QSqlQuery q(db_);
        if (pg_) {
            // The trigger goes first, because PostgreSQL refuses to drop a function that a trigger
            // still depends on.
            q.exec(QStringLiteral("DROP TRIGGER IF EXISTS nbp_prueba_rechazo ON BP_EMPRE"));
            q.exec(QStringLiteral("DROP FUNCTION IF EXISTS nbp_prueba_rechazo()"));
        } else {
            q.exec(QStringLiteral("DROP TRIGGER IF EXISTS NBP_PRUEBA_RECHAZO"));
        }
    }
    // A copy's destructor would drop the trigger while the first object still counts on it.
    RefusingTrigger(const RefusingTrigger&) = delete;
    RefusingTrigger& operator=(const RefusingTrigger&) = delete;

private:
    // A QSqlDatabase copy refers to the same connection, so the drops run where the trigger was
    // created.
    QSqlDatabase db_;
    bool pg_;
};

// Runs five loans of which the middle one cannot be updated, then checks each loan, the log, the
// disbursement row and the progress. The refused loan has payable loans on both sides, so stopping
// at the refusal would show as well.
TEST_P(DisbursementColumns, ALoanTheDatabaseRefusesIsLoggedAndTheRestOfItsBatchPaid)
{
    QSqlDatabase db = srv->db();
    constexpr int kFirst = 700701, kLast = 700705, kRefused = 700703;
    // The last digit is added to the three money values so that the loans differ: 700701 gets
    // 1,001, 801 and 701. The rate is 0 with 12 − 2 = 10 instalments left.
    for (int loan = kFirst; loan <= kLast; ++loan)
        addLoan(db, {loan, kLeo, "2024-01-15", 12, 2, 1000.0 + loan % 10, 800.0 + loan % 10,
                     700.0 + loan % 10, 0});
    // Installed after the loans are in and before the run. Declared before the session, it is
    // destroyed after it, so the session has gone when the trigger is dropped.
    RefusingTrigger trigger(db, srv->pg(), kRefused);
    auto s = signIn();
    rtl::Variant out;
    QString text;
    // One failed loan is enough for the result 1, although the other four are paid.
    EXPECT_EQ(1, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run, runtest::loanRange(kFirst, kLast),
                                                   processDate(), kAmount),
                                   &out, &text));
    EXPECT_EQ(text, QStringLiteral("1 de 5 préstamos no se pudieron procesar; los motivos están "
                                   "en el registro de errores"));
    // The output is filled in although the result is 1, and its disbursement number still
    // identifies the four movements.
    const int id = out.at(5).toInt();
    for (int loan = kFirst; loan <= kLast; ++loan) {
        SCOPED_TRACE(loan);
        const double base = loan % 10;
        const auto row = runtest::readLoan(db, loan);
        const qint64 moved =
            count(db,
                  QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE COD_EMPR = 1 AND "
                                 "RMT_PRES = ? AND RMT_DESE = ? AND EST_MOVI = 'V'"),
                  {loan, id});
        if (loan == kRefused) {
            // Exact comparison is possible because 803 and 703 are whole numbers that nothing
            // should have touched.
            EXPECT_EQ(row.balance, 800 + base);
            EXPECT_EQ(row.capital, 700 + base);
            // An empty day shows that the refused loan did not keep a process date from the batch
            // that was undone.
            EXPECT_EQ(row.processDate, QString());
            EXPECT_EQ(moved, 0);
        } else {
            EXPECT_NEAR(row.amount, 1250.5 + base, 1e-6);
            EXPECT_NEAR(row.balance, 1050.5 + base, 1e-6);
            EXPECT_NEAR(row.capital, 950.5 + base, 1e-6);
            // The stored instalment is rounded to cents, so it may differ from the quotient by
            // half a cent; 1e-9 covers the binary error. For 700701 it is 951.50 / 10 = 95.15.
            EXPECT_NEAR(row.instalment, (950.5 + base) / 10, 0.005 + 1e-9);
            EXPECT_EQ(moved, 1);
        }
    }

    const QStringList log = logTexts(s.run);
    // One entry and not two: the failed batch itself must leave no line beside the one for the
    // loan. Fatal, since log[0] is read next.
    ASSERT_EQ(log.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log[0].startsWith(
        QStringLiteral("<b>700703:</b>  Préstamo 700703 del empleado 88000031: ")))
        << log[0].toStdString();
    // Only part of the message is compared, because each database and driver puts its own words
    // around the text raised by the trigger.
    EXPECT_TRUE(log[0].contains(QStringLiteral("préstamo bloqueado por la prueba")))
        << log[0].toStdString();

    // The disbursement, the registry and Progreso all tell of the error.
    QSqlQuery d(db);
    d.prepare(QStringLiteral("SELECT EST_DESE, NRO_SELE, NRO_APLI, NRO_ERRO FROM BP_DESEM "
                             "WHERE RMT_DESE = ?"));
    d.addBindValue(id);
    ASSERT_TRUE(d.exec() && d.next());
    // State E marks a disbursement that ended with errors; its counters say 5 selected, 4 applied
    // and 1 in error.
    EXPECT_EQ(d.value(0).toString().trimmed(), QStringLiteral("E"));
    EXPECT_EQ(d.value(1).toInt(), 5);
    EXPECT_EQ(d.value(2).toInt(), 4);
    EXPECT_EQ(d.value(3).toInt(), 1);
    const rtl::Variant p = runtest::progreso(*s.connection, 1, s.run);
    EXPECT_EQ(p.at(0).toInt(), 5);
    EXPECT_EQ(p.at(1).toInt(), 1);
    // The processed count includes the failed loan, so it reaches the total of 5 while only 4 were
    // applied.
    EXPECT_EQ(p.at(2).toInt(), 5);
    EXPECT_TRUE(p.at(3).toBool());
    EXPECT_EQ(p.at(4).toString(), QStringLiteral("Proceso terminado con errores"));
}

// TEST_P bodies run only for the parameters an instantiation supplies, here the backends.
SVC_INSTANTIATE(DisbursementColumns);

} // namespace
