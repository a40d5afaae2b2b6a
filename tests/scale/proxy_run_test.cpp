// A whole disbursement with hostapp --batch through nginx round-robin over three servers on
// PostgreSQL through pgbouncer; then one server killed (kill -9) in the middle of a run: the
// client is told in Spanish, the run is ended as interrupted once its lease lapses, and the
// same disbursement sent again through the proxy pays the rest, each loan once.
#include <thread>

#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include "appserver/core/database.h"
#include "run_fixture.h"
#include "services_fixture.h"
#include "tests/support/harness/proxy_stack.h"
#include "tests/support/harness/server_process.h"
#include "tests/support/testenv.h"

namespace {

// The loans are numbered 700000 to 739999. The whole run takes the first 2000 (up to 701999) and
// the interrupted run takes the other 38000, so the two runs share no loan and can be checked
// separately.
constexpr int kFirst = 700000, kSmall = 2000, kLoans = 40000;
constexpr double kEmployee = 88000002;

// Returns as soon as the process is launched, so the test can watch and kill a server while the
// batch is still running. The caller owns the returned process and hands it to finish(), which
// deletes it.
QProcess* startBatch(const QString& server, int first, int last, const QString& amount)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The display settings of the machine running the test are taken away, so the batch gets the
    // same environment on a desktop and on a build host.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The password travels in the environment, which keeps it out of the argument list.
    env.insert(QStringLiteral("CBP_PASSWORD"), svctest::kPassword);
    auto* p = new QProcess;
    p->setProgram(QStringLiteral(CBP_BINARY_DIR "/bin/hostapp"));
    p->setArguments({QStringLiteral("--batch"), QStringLiteral("--server"), server,
                     QStringLiteral("--user"), QStringLiteral("DEMO"), QStringLiteral("--company"),
                     QStringLiteral("1"), QStringLiteral("--where"),
                     QStringLiteral("RMT_PRES >= %1").arg(first), QStringLiteral("--where"),
                     QStringLiteral("RMT_PRES <= %1").arg(last), QStringLiteral("--date"),
                     QStringLiteral("30/06/2024"), QStringLiteral("--amount"), amount});
    p->setProcessEnvironment(env);
    p->start();
    // With its standard input closed, a child that tries to read gets end of file instead of
    // waiting for an answer nobody will type.
    p->closeWriteChannel();
    return p;
}

struct Batch {
    // Stays -1 when the process timed out or crashed, so neither case can pass for a successful
    // exit of 0.
    int exitCode = -1;
    QString out;
};

// Takes ownership of the process and waits up to 180 seconds for it. On a timeout the process is
// killed and reaped before it is deleted, and the result keeps its -1 and empty output.
Batch finish(QProcess* p)
{
    std::unique_ptr<QProcess> owned(p);
    Batch b;
    if (!p->waitForFinished(180000)) {
        p->kill();
        p->waitForFinished();
        return b;
    }
    // QProcess gives a meaningful exit code only after a normal exit.
    b.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    b.out = QString::fromUtf8(p->readAllStandardOutput() + p->readAllStandardError());
    return b;
}

// Gives -1 when the query fails or returns no row, which a real COUNT(*) cannot produce.
int scalar(QSqlDatabase db, const QString& sql)
{
    QSqlQuery q(db);
    q.exec(sql);
    return q.next() ? q.value(0).toInt() : -1;
}

TEST(ProxyRun, WholeRunThenAServerKilledMidRun)
{
    if (!testenv::pgServer().available())
        GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)";
    if (harness::nginxProgram().isEmpty() || harness::pgbouncerProgram().isEmpty())
        GTEST_SKIP() << "nginx or pgbouncer is not installed (scripts/install-deps.sh)";
    const auto pg = testenv::pgServer();
    const QString name = testenv::createPgDatabase(QStringLiteral("scale"));
    // The test's own connection goes straight to PostgreSQL, while the servers below go through
    // the pooler.
    auto database = runtest::bulkRunDatabase(
        QStringLiteral("postgres://%1@%2:%3/%4").arg(pg.user, pg.host).arg(pg.port).arg(name),
        kFirst, kLoans, kEmployee);
    QSqlDatabase db = database->threadConnection();
    // Both snapshots must be taken before any run, because paidOnce() later measures the payments
    // against them.
    const auto smallBefore = runtest::balances(db, kFirst, kFirst + kSmall - 1);
    const auto bigBefore = runtest::balances(db, kFirst + kSmall, kFirst + kLoans - 1);

    harness::Pgbouncer bouncer;
    std::vector<std::unique_ptr<harness::DemoServerProcess>> servers;
    std::vector<int> ports;
    for (int i = 0; i < 3; ++i) {
        // A lease of 2 seconds lets the killed server's run lapse within the 20 seconds or so that
        // the test waits for it.
        servers.push_back(std::make_unique<harness::DemoServerProcess>(QStringList{
            QStringLiteral("--database"), bouncer.url(name), QStringLiteral("--run-lease-seconds"),
            QStringLiteral("2"), QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")}));
        ASSERT_TRUE(servers.back()->running()) << servers.back()->errors().toStdString();
        ports.push_back(servers.back()->port());
    }
    harness::Nginx nginx(ports);
    // Asks each server on its own port, since a request through nginx could be answered by any of
    // them.
    const auto calls = [&](size_t i) {
        return harness::metric(ports[i], QStringLiteral("nbpdecom_calls_total"));
    };

    // A whole run through the proxy, its calls spread over the three servers.
    std::vector<double> before;
    for (size_t i = 0; i < 3; ++i)
        before.push_back(calls(i));
    const Batch whole = finish(startBatch(nginx.computerName(), kFirst, kFirst + kSmall - 1,
                                          QStringLiteral("1")));
    EXPECT_EQ(0, whole.exitCode) << whole.out.toStdString();
    EXPECT_TRUE(whole.out.contains(QStringLiteral("Proceso Terminado Exitosamente")))
        << whole.out.toStdString();
    // Each counter must rise by at least 2: from 5, a reading of 6 fails and 7 passes.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GT(calls(i), before[i] + 1) << "server " << i;
    const auto small = runtest::paidOnce(db, smallBefore, 1);
    EXPECT_EQ(small.once, kSmall);
    EXPECT_EQ(small.more + small.wrong + small.never, 0);

    // The next run: the server that runs it is killed once it paid some loans.
    std::vector<double> started;
    // The first run may already have raised these counters, so the runner is found by an increase
    // over this baseline and not by a nonzero value.
    for (size_t i = 0; i < 3; ++i)
        started.push_back(harness::metric(ports[i], QStringLiteral("nbpdecom_runs_started_total")));
    QProcess* running = startBatch(nginx.computerName(), kFirst + kSmall, kFirst + kLoans - 1,
                                   QStringLiteral("2"));
    int runner = -1;
    const QString paidSql = QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE RMT_PRES BETWEEN "
                                           "%1 AND %2")
                                .arg(kFirst + kSmall)
                                .arg(kFirst + kLoans - 1);
    // Polls until one server's counter rises, sleeping 10 ms between rounds, for 3000 rounds at
    // most.
    for (int k = 0; k < 3000 && runner < 0; ++k) {
        for (size_t i = 0; i < 3 && runner < 0; ++i)
            if (harness::metric(ports[i], QStringLiteral("nbpdecom_runs_started_total")) >
                started[i])
                runner = int(i);
        if (runner < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(runner, 0) << "no server started the run";
    // Waits for 2000 of the 38000 loans to be paid, so the kill lands with work both done and left
    // to do.
    for (int k = 0; k < 3000 && scalar(db, paidSql) < 2000; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    servers[size_t(runner)]->crash();
    const int paidAtKill = scalar(db, paidSql);
    const Batch cut = finish(running);
    EXPECT_NE(0, cut.exitCode) << cut.out.toStdString();
    EXPECT_TRUE(cut.out.contains(QStringLiteral("servidor de aplicaciones")))
        << cut.out.toStdString();
    EXPECT_FALSE(cut.out.contains(QStringLiteral("Bad Gateway"))) << cut.out.toStdString();
    // If all 38000 loans were already paid, the interruption and the resend below would prove
    // nothing.
    ASSERT_LT(paidAtKill, kLoans - kSmall) << "the run ended before the kill";

    // Another server ends it as interrupted once the lease lapsed.
    for (int k = 0; k < 200 && runtest::disbursementsIn(db, 'I') < 1; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(runtest::disbursementsIn(db, 'I'), 1);
    EXPECT_EQ(runtest::disbursementsIn(db, 'P'), 0);
    EXPECT_EQ(scalar(db, QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO WHERE DES_RGPR = "
                                        "'Proceso interrumpido'")),
              1);

    // Sent again through the proxy (two servers left): the rest is paid, each loan once.
    const Batch again = finish(startBatch(nginx.computerName(), kFirst + kSmall,
                                          kFirst + kLoans - 1, QStringLiteral("2")));
    EXPECT_EQ(0, again.exitCode) << again.out.toStdString();
    // The baseline predates the cut run too, so a loan paid by both runs would not count as paid
    // once with amount 2.
    const auto big = runtest::paidOnce(db, bigBefore, 2);
    EXPECT_EQ(big.once, kLoans - kSmall);
    EXPECT_EQ(big.more + big.wrong + big.never, 0);
    EXPECT_EQ(runtest::disbursementsIn(db, 'P'), 0);
}

} // namespace
