// The run reads a batch's loans before it writes the batch before it: a loan changed in
// between, by another connection between two batches or by a trigger of the file on the run's
// own writes, is paid as it stands when its batch is written, once.
#include <chrono>
#include <thread>

#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include "run_fixture.h"
#include "services_fixture.h"

using runtest::processDate;
using svctest::count;
using svctest::exec;

namespace {

constexpr double kEmployee = 88000021;
const rtl::Currency kAmount = rtl::Currency::fromScaled(1250000); // 125.00

class ReadAhead : public svctest::OnBackend {
protected:
    void SetUp() override
    {
        svctest::OnBackend::SetUp();
        if (!srv)
            return;
        runtest::addEmployee(srv->db(), 1, kEmployee, QStringLiteral("LECTURA"),
                             QStringLiteral("ADELANTADA"));
    }
    runtest::Signed signIn()
    {
        return runtest::signIn(srv->computerName(), QStringLiteral("DEMO"), svctest::kPassword, 1);
    }
    // Each loan from first to last paid once, from a balance `extra` above the one it was
    // made with (1,000,000 + its place past kBase).
    void expectPaidFrom(int base, int first, int last, double extra, int run)
    {
        const double amount = kAmount.toDouble();
        for (int loan = first; loan <= last; ++loan) {
            SCOPED_TRACE(loan);
            const double before = 1000000 + (loan - base) + extra;
            QSqlQuery q(srv->db());
            q.prepare(QStringLiteral("SELECT SAL_ANTE, SAL_NUEV, SPR_ANTE, SCA_ANTE FROM BP_MVDES "
                                     "WHERE COD_EMPR = 1 AND RMT_PRES = ? AND RMT_IPRO = ?"));
            q.addBindValue(loan);
            q.addBindValue(run);
            ASSERT_TRUE(q.exec());
            ASSERT_TRUE(q.next()) << "paid";
            EXPECT_DOUBLE_EQ(q.value(0).toDouble(), before);
            EXPECT_DOUBLE_EQ(q.value(1).toDouble(), before + amount);
            EXPECT_DOUBLE_EQ(q.value(2).toDouble(), before);
            EXPECT_DOUBLE_EQ(q.value(3).toDouble(), before);
            EXPECT_FALSE(q.next()) << "one movement";
            const auto row = runtest::readLoan(srv->db(), loan);
            EXPECT_DOUBLE_EQ(row.balance, before + amount);
            EXPECT_DOUBLE_EQ(row.capital, before + amount);
        }
    }
};

// SQLite: another connection takes the file's write lock in the pause after a batch and
// changes the next loans to pay; PostgreSQL has no such pause (its rows are checked by
// version, as the run's other tests show).
TEST_P(ReadAhead, LoansChangedBetweenTwoBatchesArePaidAsTheyStand)
{
    if (srv->pg())
        GTEST_SKIP() << "SQLite's pause between batches";
    constexpr int kFirst = 940000, kCount = 30000;
    runtest::addBulkLoans(srv->db(), kFirst, kCount, kEmployee);
    auto s = signIn();
    QSqlDatabase other = QSqlDatabase::cloneDatabase(srv->db(), QStringLiteral("between"));
    other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    ASSERT_TRUE(other.open());
    int changed = 0;
    int result = -1;
    {
        std::thread running = runtest::procesarAside(s, kFirst, kCount, kAmount, result);
        QSqlQuery q(other);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            int processed = 0;
            if (q.exec(QStringLiteral("SELECT NRO_REGI FROM GN_RGPRO WHERE COD_EMPR = 1 AND "
                                      "RMT_IPRO = %1")
                           .arg(s.run)) &&
                q.next())
                processed = q.value(0).toInt();
            if (processed == 0 || processed >= kCount) {
                q.exec(QStringLiteral("ROLLBACK"));
                if (processed >= kCount)
                    break;
                continue;
            }
            // The next batch's first loans, which the run read while it wrote the last one.
            changed = kFirst + processed;
            EXPECT_TRUE(q.exec(QStringLiteral("UPDATE BP_EMPRE SET SAL_PRES = SAL_PRES + 1000, "
                                              "SAL_CAPI = SAL_CAPI + 1000 WHERE COD_EMPR = 1 AND "
                                              "RMT_PRES BETWEEN %1 AND %2")
                                   .arg(changed)
                                   .arg(changed + 9)))
                << q.lastError().text().toStdString();
            EXPECT_TRUE(q.exec(QStringLiteral("COMMIT")));
            break;
        }
        running.join();
    }
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("between"));
    ASSERT_GT(changed, 0) << "the other connection wrote between two batches";
    EXPECT_EQ(result, 0);
    expectPaidFrom(kFirst, changed, changed + 9, 1000, s.run);
    expectPaidFrom(kFirst, changed - 3, changed - 1, 0, s.run);
    expectPaidFrom(kFirst, changed + 10, changed + 12, 0, s.run);
    EXPECT_EQ(count(srv->db(), QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE RMT_IPRO = ?"),
                    {s.run}),
              kCount);
}

// A trigger of the file changes a loan of the second batch when the run records a movement of
// the first: the run's own writes changed more than its rows.
TEST_P(ReadAhead, ALoanATriggerChangesOnTheRunsOwnWritesIsPaidAsItStands)
{
    constexpr int kFirst = 950000, kCount = 8000, kCause = kFirst + 5, kChanged = kFirst + 2500;
    QSqlDatabase db = srv->db();
    runtest::addBulkLoans(db, kFirst, kCount, kEmployee);
    const QString change = QStringLiteral("UPDATE BP_EMPRE SET SAL_PRES = SAL_PRES + 1000, "
                                          "SAL_CAPI = SAL_CAPI + 1000 WHERE COD_EMPR = 1 AND "
                                          "RMT_PRES = %1")
                               .arg(kChanged);
    if (srv->pg()) {
        exec(db, QStringLiteral("CREATE FUNCTION nbp_prueba_otro() RETURNS trigger AS $$ BEGIN "
                                "IF NEW.RMT_PRES = %1 THEN %2; END IF; RETURN NEW; END $$ "
                                "LANGUAGE plpgsql")
                     .arg(kCause)
                     .arg(change));
        exec(db, QStringLiteral("CREATE TRIGGER NBP_PRUEBA_OTRO AFTER INSERT ON BP_MVDES FOR EACH "
                                "ROW EXECUTE FUNCTION nbp_prueba_otro()"));
    } else {
        exec(db, QStringLiteral("CREATE TRIGGER NBP_PRUEBA_OTRO AFTER INSERT ON BP_MVDES WHEN "
                                "NEW.RMT_PRES = %1 BEGIN %2; END")
                     .arg(kCause)
                     .arg(change));
    }
    auto s = signIn();
    int result = -1;
    runtest::procesarAside(s, kFirst, kCount, kAmount, result).join();
    exec(db, QStringLiteral("DROP TRIGGER NBP_PRUEBA_OTRO") +
                 (srv->pg() ? QStringLiteral(" ON BP_MVDES") : QString()));
    if (srv->pg())
        exec(db, QStringLiteral("DROP FUNCTION nbp_prueba_otro()"));
    EXPECT_EQ(result, 0);
    expectPaidFrom(kFirst, kChanged, kChanged, 1000, s.run);
    expectPaidFrom(kFirst, kChanged - 1, kChanged - 1, 0, s.run);
    expectPaidFrom(kFirst, kCause, kCause, 0, s.run);
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE RMT_IPRO = ?"),
                    {s.run}),
              kCount);
}

SVC_INSTANTIATE(ReadAhead);

} // namespace
