// kill -9 of nbpdecom-server in the middle of a run, then a restart, ten times on SQLite and on
// PostgreSQL: every loan is either fully applied (balance, movement row, registry count) or
// untouched, and the run numbers keep growing across the restarts.
#include <cmath>
#include <csignal>
#include <map>
#include <thread>
#include <vector>

#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "appserver/core/database.h"
#include "appserver/services/demo/demo_data.h"
#include "rtl/datetime.h"
#include "run_fixture.h"
#include "services_fixture.h"
#include "tests/support/testenv.h"

using svctest::count;
using svctest::exec;

namespace {

constexpr int kFirst = 500000, kLoans = 100000, kTrials = 10;
constexpr double kAna = 88000001;

// The server executable, started with --port 0; the port comes from its first line.
class ServerProcess {
public:
    explicit ServerProcess(const QString& database)
    {
        process.setProgram(QStringLiteral(CBP_BINARY_DIR "/bin/nbpdecom-server"));
        process.setArguments({QStringLiteral("--database"), database, QStringLiteral("--port"),
                              QStringLiteral("0"), QStringLiteral("--listen"),
                              QStringLiteral("127.0.0.1"), QStringLiteral("--threads"),
                              QStringLiteral("4"), QStringLiteral("--quiet")});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        QString line;
        while (port == 0 && process.waitForReadyRead(60000)) {
            line += QString::fromUtf8(process.readAllStandardOutput());
            const auto m = QRegularExpression(QStringLiteral("listening on port (\\d+)")).match(line);
            if (m.hasMatch())
                port = m.captured(1).toInt();
        }
    }
    ~ServerProcess() { killHard(); }
    void killHard()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();  // SIGKILL
            process.waitForFinished(10000);
        }
    }
    QString computerName() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    QProcess process;
    int port = 0;
};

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
        database = std::make_unique<appserver::Database>(appserver::DatabaseUrl::parse(url));
        database->ensureSchema();
        QSqlDatabase db = database->threadConnection();
        appsrv::demo::DemoOptions o;
        o.loans = 20;
        o.employees = 4;
        o.password = svctest::kPassword;
        appsrv::demo::seedDemoData(db, database->kind(), o);
        runtest::addEmployee(db, 1, kAna, QStringLiteral("ANA"), QStringLiteral("PRUEBA"));
        runtest::addBulkLoans(db, kFirst, kLoans, kAna);
        exec(db, QStringLiteral("CREATE TABLE TST_SNAP (RMT_PRES INTEGER PRIMARY KEY, "
                                "SAL_PRES DOUBLE PRECISION)"));
    }

    QTemporaryDir dir;
    QString url;
    std::unique_ptr<appserver::Database> database;
};

TEST_P(KillDuringRun, EveryLoanIsWholeOrUntouchedAfterARestart)
{
    QSqlDatabase db = database->threadConnection();
    auto server = std::make_unique<ServerProcess>(url);
    ASSERT_GT(server->port, 0);
    int lastRun = 0;
    for (int trial = 1; trial <= kTrials; ++trial) {
        SCOPED_TRACE(trial);
        exec(db, QStringLiteral("DELETE FROM TST_SNAP WHERE RMT_PRES > 0"));
        exec(db, QStringLiteral("INSERT INTO TST_SNAP (RMT_PRES, SAL_PRES) SELECT RMT_PRES, "
                                "SAL_PRES FROM BP_EMPRE WHERE COD_EMPR = 1 AND RMT_PRES BETWEEN ? AND ?"),
             {kFirst, kFirst + kLoans - 1});

        auto s = runtest::signIn(server->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
        ASSERT_GT(s.run, lastRun) << "a run number was handed out twice";
        lastRun = s.run;
        const int run = s.run;
        std::thread worker([&s, run] {
            try {
                runtest::procesar(*s.connection,
                                  runtest::dataIn(1, run, runtest::loanRange(kFirst, kFirst + kLoans - 1),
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
        server->killHard();
        worker.join();
        server = std::make_unique<ServerProcess>(url);
        ASSERT_GT(server->port, 0) << "the server did not start again";

        // Whole: one movement row from the old balance to the new one, the balance up by 1.
        // Untouched: no movement row, the old balance.
        std::map<int, double> before, now;
        std::map<int, std::vector<std::pair<double, double>>> moved;
        {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT RMT_PRES, SAL_PRES FROM TST_SNAP")));
            while (q.next())
                before[q.value(0).toInt()] = q.value(1).toDouble();
            q.prepare(QStringLiteral("SELECT RMT_PRES, SAL_PRES FROM BP_EMPRE WHERE COD_EMPR = 1 "
                                     "AND RMT_PRES BETWEEN ? AND ?"));
            q.addBindValue(kFirst);
            q.addBindValue(kFirst + kLoans - 1);
            ASSERT_TRUE(q.exec());
            while (q.next())
                now[q.value(0).toInt()] = q.value(1).toDouble();
            q.prepare(QStringLiteral("SELECT RMT_PRES, SAL_ANTE, SAL_NUEV FROM BP_MVDES "
                                     "WHERE RMT_IPRO = ?"));
            q.addBindValue(run);
            ASSERT_TRUE(q.exec());
            while (q.next())
                moved[q.value(0).toInt()].emplace_back(q.value(1).toDouble(), q.value(2).toDouble());
        }
        int half = 0, applied = 0;
        for (const auto& [loan, old] : before) {
            const auto m = moved.find(loan);
            const double balance = now.at(loan);
            if (m == moved.end()) {
                half += std::abs(balance - old) > 1e-6;
                continue;
            }
            ++applied;
            const bool whole = m->second.size() == 1 && std::abs(balance - old - 1) < 1e-6 &&
                               std::abs(m->second[0].first - old) < 1e-6 &&
                               std::abs(m->second[0].second - balance) < 1e-6;
            half += !whole;
        }
        EXPECT_EQ(half, 0) << "half-applied loans";
        EXPECT_EQ(moved.size(), size_t(applied)) << "movement rows of loans outside the run";
        EXPECT_GT(applied, 0);
        EXPECT_LT(applied, kLoans) << "the run ended before the kill";
        // The registry was committed with the loans it counts.
        EXPECT_EQ(count(db, QStringLiteral("SELECT NRO_REGI FROM GN_RGPRO WHERE RMT_IPRO = ?"), {run}),
                  applied);
    }
    // The restarted server works: a last run applies the whole selection.
    auto s = runtest::signIn(server->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
    EXPECT_GT(s.run, lastRun);
    QString text;
    EXPECT_EQ(0, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run, runtest::loanRange(kFirst, kFirst + 99),
                                                   rtl::encodeDate(2024, 6, 30),
                                                   rtl::Currency::fromInt(1)),
                                   nullptr, &text))
        << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, KillDuringRun, ::testing::Values(false, true),
                         svctest::backendName);

} // namespace
