// kill -9 of nbpdecom-server in the middle of a run, then a restart, ten times on SQLite and on
// PostgreSQL: every loan is either fully applied (balance, movement row, registry count) or
// untouched, and the run numbers keep growing across the restarts.
#include <csignal>
#include <thread>

#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "appserver/core/database.h"
#include "rtl/datetime.h"
#include "run_fixture.h"
#include "services_fixture.h"
#include "tests/support/harness/server_process.h"
#include "tests/support/testenv.h"

using svctest::count;

namespace {

constexpr int kFirst = 500000, kLoans = 100000, kTrials = 10;
constexpr double kAna = 88000001;

// The server executable on the test's database.
std::unique_ptr<harness::DemoServerProcess> startServer(const QString& url)
{
    return std::make_unique<harness::DemoServerProcess>(QStringList{QStringLiteral("--database"),
                                                                    url});
}

class KillDuringRun : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam() && !testenv::pgServer().available())
            GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)";
        if (GetParam()) {
            const auto s = testenv::pgServer();
            url = QStringLiteral("postgres://%1@%2:%3/%4")
                      .arg(s.user, s.host)
                      .arg(s.port)
                      .arg(testenv::createPgDatabase(QStringLiteral("kill")));
        } else {
            url = dir.filePath(QStringLiteral("kill.sqlite"));
        }
        database = runtest::bulkRunDatabase(url, kFirst, kLoans, kAna);
    }

    QTemporaryDir dir;
    QString url;
    std::unique_ptr<appserver::Database> database;
};

TEST_P(KillDuringRun, EveryLoanIsWholeOrUntouchedAfterARestart)
{
    QSqlDatabase db = database->threadConnection();
    auto server = startServer(url);
    ASSERT_GT(server->port(), 0);
    int lastRun = 0;
    for (int trial = 1; trial <= kTrials; ++trial) {
        SCOPED_TRACE(trial);
        const auto before = runtest::balances(db, kFirst, kFirst + kLoans - 1);

        auto s = runtest::signIn(server->computerName(), QStringLiteral("DEMO"),
                                 svctest::kPassword);
        ASSERT_GT(s.run, lastRun) << "a run number was handed out twice";
        lastRun = s.run;
        const int run = s.run;
        std::thread worker([&s, run] {
            try {
                runtest::procesar(*s.connection,
                                  runtest::dataIn(1, run,
                                                  runtest::loanRange(kFirst, kFirst + kLoans - 1),
                                                  rtl::encodeDate(2024, 6, 30),
                                                  rtl::Currency::fromInt(1)));
            } catch (...) {
                // the server went away under the call
            }
        });
        // Kill at a different point each trial, once the run has committed some batches.
        const int killAt = 1000 * trial;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT NRO_REGI FROM GN_RGPRO WHERE RMT_IPRO = ?"));
            q.addBindValue(run);
            if (q.exec() && q.next() && q.value(0).toInt() >= killAt)
                break;
        }
        server->crash();
        worker.join();
        server = startServer(url);
        ASSERT_GT(server->port(), 0) << "the server did not start again";

        const auto outcome = runtest::wholeOrUntouched(db, before, run, 1);
        const int applied = outcome.applied;
        EXPECT_EQ(outcome.half, 0) << "half-applied loans";
        EXPECT_EQ(outcome.strays, 0) << "movement rows of loans outside the run";
        EXPECT_GT(applied, 0);
        EXPECT_LT(applied, kLoans) << "the run ended before the kill";
        // The registry was committed with the loans it counts.
        EXPECT_EQ(count(db, QStringLiteral("SELECT NRO_REGI FROM GN_RGPRO WHERE RMT_IPRO = ?"),
                        {run}),
                  applied);
    }
    // The restarted server works: a last run applies the whole selection.
    auto s = runtest::signIn(server->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
    EXPECT_GT(s.run, lastRun);
    QString text;
    EXPECT_EQ(0,
              runtest::procesar(*s.connection,
                                runtest::dataIn(1, s.run, runtest::loanRange(kFirst, kFirst + 99),
                                                rtl::encodeDate(2024, 6, 30),
                                                rtl::Currency::fromInt(1)),
                                nullptr, &text))
        << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, KillDuringRun, ::testing::Values(false, true),
                         svctest::backendName);

} // namespace
