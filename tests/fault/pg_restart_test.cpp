// PostgreSQL restarted in the middle of a run: the run reports the lost connection, every loan
// is whole or untouched, and once PostgreSQL is back the server serves on every thread again.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "private_pg.h"
#include "rtl/datetime.h"
#include "run_fixture.h"
#include "services_fixture.h"
#include "tests/support/harness/server_process.h"

namespace {

constexpr int kFirst = 700000, kLoans = 60000;
constexpr double kAna = 88000003;

TEST(PgRestartDuringRun, TheRunFailsCleanlyAndTheServerServesAgain)
{
    PrivatePgCluster cluster;
    if (!cluster.running())
        GTEST_SKIP() << "no PostgreSQL server binaries";
    const QString url = cluster.createDatabase(QStringLiteral("restart"));
    auto database = runtest::bulkRunDatabase(url, kFirst, kLoans, kAna);
    QSqlDatabase db = database->threadConnection();
    const auto before = runtest::balances(db, kFirst, kFirst + kLoans - 1);
    // The test's own connection goes down with the cluster; it is opened anew afterwards.
    db.close();

    harness::DemoServerProcess server(QStringList{QStringLiteral("--database"), url});
    ASSERT_GT(server.port(), 0);
    auto s = runtest::signIn(server.computerName(), QStringLiteral("DEMO"), svctest::kPassword);
    int result = -1;
    QString text;
    std::thread worker([&] {
        result = runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run,
                                                   runtest::loanRange(kFirst, kFirst + kLoans - 1),
                                                   rtl::encodeDate(2024, 6, 30),
                                                   rtl::Currency::fromInt(1)),
                                   nullptr, &text);
    });
    {
        // Progreso on a second connection: the restart comes once some batches are in.
        auto watcher = runtest::signIn(server.computerName(), QStringLiteral("DEMO"),
                                       svctest::kPassword);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            const rtl::Variant p = runtest::progreso(*watcher.connection, 1, s.run);
            if (p.at(p.arrayLowBound() + 2).toInt() >= 2000)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    cluster.halt();
    worker.join();
    EXPECT_NE(result, 0);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Error al procesar el desembolso: se perdió la "
                                               "conexión con la base de datos")))
        << text.toStdString();
    cluster.resume();

    db = database->threadConnection();
    const auto outcome = runtest::wholeOrUntouched(db, before, s.run, 1);
    EXPECT_EQ(outcome.half, 0);
    EXPECT_EQ(outcome.strays, 0);
    EXPECT_GE(outcome.applied, 2000);
    EXPECT_LT(outcome.applied, kLoans);
    EXPECT_EQ(svctest::count(db, QStringLiteral("SELECT NRO_REGI FROM GN_RGPRO WHERE RMT_IPRO = ?"),
                             {s.run}),
              outcome.applied);

    // More calls than the server has threads, so that every thread that held a connection
    // before the restart serves one.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        auto again = runtest::signIn(server.computerName(), QStringLiteral("DEMO"),
                                     svctest::kPassword);
        const int first = kFirst + 100 * i;
        const auto snap = runtest::balances(db, first, first + 99);
        // Another process date: these loans were paid on the first one before the restart.
        EXPECT_EQ(0, runtest::procesar(*again.connection,
                                       runtest::dataIn(1, again.run,
                                                       runtest::loanRange(first, first + 99),
                                                       rtl::encodeDate(2024, 7, 31),
                                                       rtl::Currency::fromInt(1)),
                                       nullptr, &text))
            << text.toStdString();
        EXPECT_EQ(runtest::wholeOrUntouched(db, snap, again.run, 1).applied, 100);
    }
}

} // namespace
