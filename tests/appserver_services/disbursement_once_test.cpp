// A disbursement is paid once: the same Procesar again (the same run number, another sign-in,
// another user, other spelling of the selection) pays nothing and says which disbursement
// stands; a run number may still run other disbursements, each recorded; a loan is refused an
// amount past the currency's range; a run whose lease lapsed is ended by the server.
#include <chrono>
#include <thread>

#include <QSqlQuery>

#include <gtest/gtest.h>

#include "host/data/sclientdataset.h"
#include "rtl/datetime.h"
#include "run_fixture.h"
#include "services_fixture.h"

using runtest::addLoan;
using runtest::processDate;
using svctest::count;
using svctest::exec;

namespace {

constexpr double kAna = 88000011;
const rtl::Currency kAmount = rtl::Currency::fromScaled(1000000); // 100.00

class PaidOnceTest : public svctest::OnBackend {
protected:
    void SetUp() override
    {
        svctest::OnBackend::SetUp();
        if (!srv)
            return;
        runtest::addEmployee(srv->db(), 1, kAna, QStringLiteral("ANA"), QStringLiteral("UNAVEZ"));
    }
    runtest::Signed signIn(const QString& user = QStringLiteral("DEMO"))
    {
        return runtest::signIn(srv->computerName(), user, svctest::kPassword, 1);
    }
    void addLoans(int first, int last)
    {
        for (int loan = first; loan <= last; ++loan)
            addLoan(srv->db(), {loan, kAna, "2024-01-15", 12, 2, 1000, 800, 700, 0.01});
    }
    qint64 movements(int first, int last)
    {
        return count(srv->db(),
                     QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE COD_EMPR = 1 AND "
                                    "RMT_PRES BETWEEN ? AND ?"),
                     {first, last});
    }
    // The registry row of a run: NRO_REGI, IND_FINA and DES_RGPR.
    std::tuple<int, QString, QString> registry(int run)
    {
        QSqlQuery q(srv->db());
        q.prepare(QStringLiteral("SELECT NRO_REGI, IND_FINA, DES_RGPR FROM GN_RGPRO "
                                 "WHERE COD_EMPR = 1 AND RMT_IPRO = ?"));
        q.addBindValue(run);
        if (!q.exec() || !q.next())
            return {-1, QString(), QString()};
        return {q.value(0).toInt(), q.value(1).toString().trimmed(),
                q.value(2).toString().trimmed()};
    }
    QStringList logTexts(int run) { return runtest::logTexts(srv->db(), run); }
};

TEST_P(PaidOnceTest, TheSameProcesarAgainPaysNothingAndNamesTheDisbursement)
{
    constexpr int kFirst = 710001, kLast = 710003;
    addLoans(kFirst, kLast);
    auto s = signIn();
    const rtl::Variant in = runtest::dataIn(1, s.run, runtest::loanRange(kFirst, kLast),
                                            processDate(), kAmount);
    rtl::Variant out;
    QString text;
    ASSERT_EQ(0, runtest::procesar(*s.connection, in, &out, &text)) << text.toStdString();
    const int id = out.at(5).toInt();
    ASSERT_GT(id, 0);
    const auto paid = runtest::balances(srv->db(), kFirst, kLast);

    struct Retry {
        const char* name;
        std::function<runtest::Signed()> who;
        bool sameRun;
    };
    for (const Retry& r :
         {Retry{"the same run number (a lost reply, a second Accept)",
                [&] { return runtest::Signed{}; }, true},
          Retry{"another sign-in", [&] { return signIn(); }, false},
          Retry{"another user", [&] { return signIn(QStringLiteral("OTRO")); }, false}}) {
        SCOPED_TRACE(r.name);
        runtest::Signed fresh = r.sameRun ? runtest::Signed{} : r.who();
        hostfw::SDCOMConnection& c = r.sameRun ? *s.connection : *fresh.connection;
        const int run = r.sameRun ? s.run : fresh.run;
        rtl::Variant again;
        EXPECT_EQ(1, runtest::procesar(c,
                                       runtest::dataIn(1, run, runtest::loanRange(kFirst, kLast),
                                                       processDate(), kAmount),
                                       &again, &text));
        EXPECT_TRUE(text.startsWith(QStringLiteral("El desembolso %1 ya se aplicó").arg(id)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("usuario DEMO"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("3 de 3 préstamos aplicados")))
            << text.toStdString();
        EXPECT_EQ(runtest::balances(srv->db(), kFirst, kLast), paid) << "a loan was paid again";
        EXPECT_EQ(movements(kFirst, kLast), 3);
        // The refusal is the run's outcome, as the window reads it after its own clean-up.
        const auto [done, finished, step] = registry(run);
        EXPECT_EQ(done, 0);
        EXPECT_EQ(finished, QStringLiteral("S"));
        EXPECT_EQ(step, text.left(100));
        const QStringList log = logTexts(run);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.back(), text);
        // Its own record, naming the one it repeats.
        EXPECT_GT(again.at(5).toInt(), id);
        EXPECT_EQ(count(srv->db(),
                        QStringLiteral("SELECT COUNT(*) FROM BP_DESEM WHERE RMT_DESE = ? AND "
                                       "EST_DESE = 'R' AND RMT_DORI = ?"),
                        {again.at(5).toInt(), id}),
                  1);
    }
    // The record of the disbursement itself stands as it ended.
    EXPECT_EQ(count(srv->db(),
                    QStringLiteral("SELECT COUNT(*) FROM BP_DESEM WHERE RMT_DESE = ? AND "
                                   "EST_DESE = 'T' AND NRO_SELE = 3 AND NRO_APLI = 3"),
                    {id}),
              1);
}

TEST_P(PaidOnceTest, TheSameSelectionInOtherWordsIsTheSameDisbursement)
{
    constexpr int kFirst = 710101, kLast = 710104;
    addLoans(kFirst, kLast);
    auto s = signIn();
    const QString first = QStringLiteral("SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'\n"
                                         "AND RMT_PRES BETWEEN %1 AND %2\nAND NUM_CUOT > 2")
                              .arg(kFirst)
                              .arg(kLast);
    const QString reworded = QStringLiteral("select *  from bp_empre where est_pres = 'A' "
                                            "and num_cuot>+2 and (rmt_pres between %1 and %2) "
                                            "and NUM_CUOT > 2 order by COD_EMPL desc")
                                 .arg(kFirst)
                                 .arg(kLast);
    ASSERT_EQ(0, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run, first, processDate(), kAmount)));
    QString text;
    EXPECT_EQ(1, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run, reworded, processDate(), kAmount),
                                   nullptr, &text));
    EXPECT_TRUE(text.contains(QStringLiteral("ya se aplicó"))) << text.toStdString();
    EXPECT_EQ(movements(kFirst, kLast), 4);
}

TEST_P(PaidOnceTest, OneRunNumberRunsOtherDisbursementsEachRecorded)
{
    constexpr int kFirst = 710201, kLast = 710202;
    addLoans(kFirst, kLast);
    auto s = signIn();
    rtl::Variant a, b, c;
    ASSERT_EQ(0, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run, runtest::loanRange(kFirst, kLast),
                                                   processDate(), kAmount),
                                   &a));
    // Another date: a new disbursement under the same number.
    ASSERT_EQ(0, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run, runtest::loanRange(kFirst, kLast),
                                                   rtl::encodeDate(2024, 7, 31), kAmount),
                                   &b));
    EXPECT_NE(a.at(5).toInt(), b.at(5).toInt());
    EXPECT_EQ(count(srv->db(),
                    QStringLiteral("SELECT COUNT(*) FROM BP_DESEM WHERE RMT_DESE IN (?, ?) AND "
                                   "EST_DESE = 'T' AND RMT_IPRO = ?"),
                    {a.at(5).toInt(), b.at(5).toInt(), s.run}),
              2)
        << "the first record was lost";
    // Another amount on a date already paid: each loan refused, logged, the run goes on.
    QString text;
    EXPECT_EQ(1, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run, runtest::loanRange(kFirst, kLast),
                                                   processDate(), rtl::Currency::fromInt(5)),
                                   &c, &text));
    EXPECT_EQ(c.at(1).toInt(), 2);
    const QStringList log = logTexts(s.run);
    ASSERT_EQ(log.size(), 2);
    for (const QString& t : log)
        EXPECT_TRUE(t.contains(QStringLiteral("ya tiene un desembolso complementario vigente con "
                                              "fecha de proceso 30/06/2024 (desembolso %1)")
                                   .arg(a.at(5).toInt())))
            << t.toStdString();
    EXPECT_EQ(movements(kFirst, kLast), 4);
    // The registry row shows the latest run of the number.
    const auto [done, finished, step] = registry(s.run);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(step, QStringLiteral("Proceso terminado con errores"));
}

TEST_P(PaidOnceTest, AnAmountPastTheCurrencyRangeIsRefusedForThatLoan)
{
    addLoans(710301, 710301);
    auto s = signIn();
    QString text;
    rtl::Variant out;
    EXPECT_EQ(1, runtest::procesar(
                     *s.connection,
                     runtest::dataIn(1, s.run, runtest::loanRange(710301, 710301), processDate(),
                                     rtl::Currency::fromScaled(std::numeric_limits<qint64>::max())),
                     &out, &text));
    EXPECT_EQ(out.at(1).toInt(), 1);
    EXPECT_EQ(runtest::readLoan(srv->db(), 710301).amount, 1000.0) << "stored past the range";
    const QStringList log = logTexts(s.run);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains(QStringLiteral("fuera del rango de la moneda")))
        << log[0].toStdString();
}

TEST_P(PaidOnceTest, ARunWhoseLeaseLapsedIsEndedAsInterrupted)
{
    auto s = signIn();
    QSqlDatabase db = srv->db();
    const QString past = QStringLiteral("2000-01-01 00:00:00.000");
    exec(db,
         QStringLiteral("INSERT INTO BP_DESEM (COD_EMPR, FEC_PROC, VAL_DESE, TXT_SELE, HAS_IDEN, "
                        "RMT_IPRO, RMT_IPRU, COD_USUA, COD_USUE, COD_PROG, HOR_INIC, EST_DESE, "
                        "NRO_SELE, NRO_APLI, FEC_LEAS, TOK_LEAS, ACT_USUA, ACT_HORA, ACT_ESTA) "
                        "VALUES (1, ?, 1, 'lapsed', 'lapsed', ?, ?, 'DEMO', 'DEMO', 'NBPDECOM', "
                        "?, 'P', 10, 4, ?, 'dead', 'DEMO', ?, 'A')"),
         {past, s.run, s.run, past, past, past});
    exec(db,
         QStringLiteral("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, COD_EMPL, "
                        "NOM_EMPL, NUM_RGPR, NRO_REGI, DES_RGPR, NRO_ERRO, IND_FINA, ACT_USUA, "
                        "ACT_HORA, ACT_ESTA) VALUES (1, ?, 'DEMO', 'NBPDECOM', 0, '', 10, 4, "
                        "'Procesando...', 0, 'N', 'DEMO', ?, 'A')"),
         {s.run, past});
    // The server's own round ends it within a few seconds, without any call.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until &&
           count(db, QStringLiteral("SELECT COUNT(*) FROM BP_DESEM WHERE TXT_SELE = 'lapsed' "
                                    "AND EST_DESE = 'I'")) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM BP_DESEM WHERE TXT_SELE = 'lapsed' "
                                       "AND EST_DESE = 'I' AND NRO_APLI = 4")),
              1);
    const auto [done, finished, step] = registry(s.run);
    EXPECT_EQ(done, 4) << "the counts as they stood";
    EXPECT_EQ(finished, QStringLiteral("S"));
    EXPECT_EQ(step, QStringLiteral("Proceso interrumpido"));
    exec(db, QStringLiteral("DELETE FROM BP_DESEM WHERE TXT_SELE = 'lapsed'"));
}

SVC_INSTANTIATE(PaidOnceTest);

} // namespace
