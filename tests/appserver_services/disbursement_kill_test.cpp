// kill -9 of nbpdecom-server at random points of one disbursement, then a restart, a new
// sign-in and the same disbursement again, on SQLite and on PostgreSQL: the run continues where
// the killed one stopped, and in the end every selected loan is paid exactly once, with no run
// left running. The same for a reversal of it: each loan set back once. CBP_KILL_TRIALS sets
// the number of kills (3 by default; 10 by hand).
#include <cmath>
#include <csignal>
#include <random>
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

constexpr int kFirst = 500000, kLoans = 60000;
constexpr double kAna = 88000001;

int trials()
{
    const int n = qEnvironmentVariableIntValue("CBP_KILL_TRIALS");
    return n > 0 ? n : 3;
}

// The server executable on the test's database, with a short lease so that a killed run can
// be continued soon.
std::unique_ptr<harness::DemoServerProcess> startServer(const QString& url)
{
    return std::make_unique<harness::DemoServerProcess>(QStringList{
        QStringLiteral("--database"), url, QStringLiteral("--run-lease-seconds"),
        QStringLiteral("2")});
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

    int paidSoFar(QSqlDatabase db)
    {
        return count(db,
                     QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE COD_EMPR = 1 AND "
                                    "RMT_PRES BETWEEN ? AND ?"),
                     {kFirst, kFirst + kLoans - 1});
    }

    QTemporaryDir dir;
    QString url;
    std::unique_ptr<appserver::Database> database;
};

rtl::Variant theDisbursement(int run)
{
    return runtest::dataIn(1, run, runtest::loanRange(kFirst, kFirst + kLoans - 1),
                           rtl::encodeDate(2024, 6, 30), rtl::Currency::fromInt(1));
}

TEST_P(KillDuringRun, TheSameDisbursementAgainPaysEveryLoanOnce)
{
    QSqlDatabase db = database->threadConnection();
    const auto before = runtest::balances(db, kFirst, kFirst + kLoans - 1);
    auto server = startServer(url);
    ASSERT_GT(server->port(), 0);
    std::mt19937 random(20261225u + unsigned(GetParam()));
    int lastRun = 0;
    for (int trial = 1; trial <= trials(); ++trial) {
        SCOPED_TRACE(trial);
        auto s = runtest::signIn(server->computerName(), QStringLiteral("DEMO"),
                                 svctest::kPassword);
        ASSERT_GT(s.run, lastRun) << "a run number was handed out twice";
        lastRun = s.run;
        const int paidBefore = paidSoFar(db);
        bool answered = false;
        std::thread worker([&s, &answered] {
            try {
                runtest::procesarClaiming(*s.connection, theDisbursement(s.run));
                answered = true;
            } catch (...) {
                // the server went away under the call
            }
        });
        // Kill at a random point of what is left, once this run has paid some loans.
        const int killAt = paidBefore +
                           std::uniform_int_distribution<int>(500, kLoans / (trials() + 2))(random);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until && paidSoFar(db) < killAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server->crash();
        worker.join();
        EXPECT_FALSE(answered) << "the run ended before the kill";
        server = startServer(url);
        ASSERT_GT(server->port(), 0) << "the server did not start again";

        const auto paid = runtest::paidOnce(db, before, 1);
        EXPECT_EQ(paid.more, 0) << "loans paid twice";
        EXPECT_EQ(paid.wrong, 0) << "half-applied loans";
        EXPECT_GT(paid.once, paidBefore) << "the run continued nothing";
        EXPECT_EQ(paid.once + paid.never, kLoans);
    }

    // The last try finishes it: every loan once, the killed runs ended as interrupted.
    auto s = runtest::signIn(server->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
    rtl::Variant out;
    QString text;
    EXPECT_EQ(0, runtest::procesarClaiming(*s.connection, theDisbursement(s.run), &out, &text))
        << text.toStdString();
    EXPECT_EQ(out.at(2).toInt(), kLoans) << "the loans paid before count as processed";
    const auto paid = runtest::paidOnce(db, before, 1);
    EXPECT_EQ(paid.once, kLoans);
    EXPECT_EQ(paid.more + paid.wrong + paid.never, 0);
    EXPECT_EQ(runtest::disbursementsIn(db, 'P'), 0) << "a run left running";
    EXPECT_EQ(runtest::disbursementsIn(db, 'T'), 1) << "one disbursement, continued";
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO WHERE IND_FINA <> 'S'")), 0)
        << "a registry row left running";
    // Each continuing run said which it continued.
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE TXT_ERRO LIKE "
                                       "'Continúa el desembolso %'")),
              trials());
    // And the same disbursement once more pays nothing.
    auto late = runtest::signIn(server->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
    EXPECT_EQ(1, runtest::procesar(*late.connection, theDisbursement(late.run), nullptr, &text));
    EXPECT_TRUE(text.contains(QStringLiteral("ya se aplicó"))) << text.toStdString();
    EXPECT_EQ(runtest::paidOnce(db, before, 1).once, kLoans);
}

// kill -9 in the middle of a reversal, a restart and the reversal again, as often: each loan
// is set back once (its balance as before the run, one reversal row per movement), and none is
// left half-restored.
TEST_P(KillDuringRun, TheReversalAgainRestoresEveryLoanOnce)
{
    QSqlDatabase db = database->threadConnection();
    const auto before = runtest::balances(db, kFirst, kFirst + kLoans - 1);
    auto server = startServer(url);
    ASSERT_GT(server->port(), 0);
    auto first = runtest::signIn(server->computerName(), QStringLiteral("DEMO"),
                                 svctest::kPassword);
    rtl::Variant out;
    QString text;
    ASSERT_EQ(0, runtest::procesar(*first.connection, theDisbursement(first.run), &out, &text))
        << text.toStdString();
    const int id = out.at(5).toInt();
    const auto reversed = [&] {
        return count(db,
                     QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE RMT_DESE = ? AND "
                                    "EST_MOVI = 'R'"),
                     {id});
    };
    std::mt19937 random(20270101u + unsigned(GetParam()));
    for (int trial = 1; trial <= trials(); ++trial) {
        SCOPED_TRACE(trial);
        auto s = runtest::signIn(server->computerName(), QStringLiteral("DEMO"),
                                 svctest::kPassword);
        const qint64 reversedBefore = reversed();
        std::thread worker([&s, id] {
            try {
                runtest::reversarClaiming(*s.connection, 1, s.run, id);
            } catch (...) {
                // the server went away under the call
            }
        });
        const qint64 killAt = reversedBefore +
                              std::uniform_int_distribution<int>(500,
                                                                 kLoans / (trials() + 2))(random);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until && reversed() < killAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server->crash();
        worker.join();
        server = startServer(url);
        ASSERT_GT(server->port(), 0) << "the server did not start again";
        // Whole or untouched: a reversed movement has its reversal row and its loan is back.
        // One statement, one view: a batch the killed server had sent whole may still commit.
        EXPECT_EQ(count(db,
                        QStringLiteral("SELECT (SELECT COUNT(*) FROM BP_MVDES WHERE EST_MOVI = "
                                       "'X' AND RMT_MORI IN (SELECT RMT_MOVI FROM BP_MVDES WHERE "
                                       "RMT_DESE = ?)) - (SELECT COUNT(*) FROM BP_MVDES WHERE "
                                       "RMT_DESE = ? AND EST_MOVI = 'R')"),
                        {id, id}),
                  0)
            << "reversal rows against reversed movements";
        EXPECT_GT(reversed(), reversedBefore) << "the reversal continued nothing";
    }
    auto s = runtest::signIn(server->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
    EXPECT_EQ(0, runtest::reversarClaiming(*s.connection, 1, s.run, id, &out, &text))
        << text.toStdString();
    EXPECT_EQ(reversed(), kLoans);
    EXPECT_EQ(count(db,
                    QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE EST_MOVI = 'X' AND "
                                   "RMT_MORI IN (SELECT RMT_MOVI FROM BP_MVDES WHERE "
                                   "RMT_DESE = ?)"),
                    {id}),
              kLoans)
        << "a movement reversed twice";
    EXPECT_EQ(runtest::balances(db, kFirst, kFirst + kLoans - 1), before);
    EXPECT_EQ(runtest::disbursementsIn(db, 'P'), 0) << "a reversal left running";
    EXPECT_EQ(runtest::disbursementsIn(db, 'X'), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, KillDuringRun, ::testing::Values(false, true),
                         svctest::backendName);

// SIGTERM while a disbursement runs, with a drain deadline shorter than the run: the server
// ends the run as interrupted before it exits (no lease to wait out), and the same disbursement
// on a new server continues it at once; every loan is paid once.
TEST_P(KillDuringRun, ADrainPastItsDeadlineEndsTheRunAsInterrupted)
{
    QSqlDatabase db = database->threadConnection();
    const auto before = runtest::balances(db, kFirst, kFirst + kLoans - 1);
    auto server = std::make_unique<harness::DemoServerProcess>(QStringList{
        QStringLiteral("--database"), url, QStringLiteral("--drain-seconds"), QStringLiteral("0"),
        QStringLiteral("--run-lease-seconds"), QStringLiteral("600")});
    ASSERT_GT(server->port(), 0);
    auto s = runtest::signIn(server->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
    std::thread worker([&s] {
        try {
            runtest::procesar(*s.connection, theDisbursement(s.run));
        } catch (...) {
            // the server went away under the call
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && paidSoFar(db) < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->stop();
    worker.join();
    EXPECT_EQ(runtest::disbursementsIn(db, 'P'), 0) << "left running until its lease lapses";
    EXPECT_EQ(runtest::disbursementsIn(db, 'I'), 1);
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO WHERE IND_FINA <> 'S'")), 0);

    server = startServer(url);
    auto again = runtest::signIn(server->computerName(), QStringLiteral("DEMO"),
                                 svctest::kPassword);
    QString text;
    EXPECT_EQ(0, runtest::procesar(*again.connection, theDisbursement(again.run), nullptr, &text))
        << text.toStdString();
    const auto paid = runtest::paidOnce(db, before, 1);
    EXPECT_EQ(paid.once, kLoans);
    EXPECT_EQ(paid.more + paid.wrong + paid.never, 0);
}

// Two server processes on one PostgreSQL database: the same disbursement sent to both at once
// runs once, and overlapping disbursements of other amounts pay each loan of the overlap once.
TEST(TwoServersOnOneDatabase, EachLoanIsPaidOnce)
{
    if (!testenv::pgServer().available())
        GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)";
    constexpr int kBase = 600000, kCount = 20000;
    const auto pg = testenv::pgServer();
    const QString url = QStringLiteral("postgres://%1@%2:%3/%4")
                            .arg(pg.user, pg.host)
                            .arg(pg.port)
                            .arg(testenv::createPgDatabase(QStringLiteral("two")));
    auto database = runtest::bulkRunDatabase(url, kBase, kCount, kAna);
    QSqlDatabase db = database->threadConnection();
    const auto before = runtest::balances(db, kBase, kBase + kCount - 1);
    harness::DemoServerProcess one(QStringList{QStringLiteral("--database"), url});
    harness::DemoServerProcess two(QStringList{QStringLiteral("--database"), url});
    ASSERT_GT(one.port(), 0);
    ASSERT_GT(two.port(), 0);
    struct Call {
        harness::DemoServerProcess* server;
        int first, last, amount;
        int result = -1;
        QString text;
    };
    std::vector<Call> calls{{&one, kBase, kBase + 14999, 1, -1, {}},
                            {&two, kBase, kBase + 14999, 1, -1, {}}, // the same disbursement
                            {&two, kBase + 5000, kBase + kCount - 1, 2, -1, {}}};
    std::vector<runtest::Signed> signedIn;
    for (const Call& c : calls)
        signedIn.push_back(runtest::signIn(c.server->computerName(), QStringLiteral("DEMO"),
                                           svctest::kPassword));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < calls.size(); ++i)
        threads.emplace_back([&, i] {
            Call& c = calls[i];
            c.result = runtest::procesar(*signedIn[i].connection,
                                         runtest::dataIn(1, signedIn[i].run,
                                                         runtest::loanRange(c.first, c.last),
                                                         rtl::encodeDate(2024, 6, 30),
                                                         rtl::Currency::fromInt(c.amount)),
                                         nullptr, &c.text);
        });
    for (auto& t : threads)
        t.join();
    // One of the two copies ran; the other was told it runs or ran already.
    const auto copyRefused = [](const Call& c) {
        return c.result == 1 && (c.text.contains(QStringLiteral("ya está en ejecución")) ||
                                 c.text.contains(QStringLiteral("ya se aplicó")));
    };
    EXPECT_EQ(int(copyRefused(calls[0])) + int(copyRefused(calls[1])), 1)
        << calls[0].text.toStdString() << " | " << calls[1].text.toStdString();
    // Every loan took one payment: one standing movement, the balance up by 1 or by 2.
    EXPECT_EQ(count(db,
                    QStringLiteral("SELECT COUNT(*) FROM (SELECT RMT_PRES FROM BP_MVDES WHERE "
                                   "EST_MOVI = 'V' AND RMT_PRES BETWEEN ? AND ? GROUP BY RMT_PRES "
                                   "HAVING COUNT(*) = 1) x"),
                    {kBase, kBase + kCount - 1}),
              kCount);
    int wrong = 0;
    const auto after = runtest::balances(db, kBase, kBase + kCount - 1);
    for (const auto& [loan, old] : before) {
        const double added = after.at(loan) - old;
        wrong += std::abs(added - 1) > 1e-6 && std::abs(added - 2) > 1e-6;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE TXT_ERRO LIKE "
                                       "'%ya tiene un desembolso complementario vigente%'")),
              10000);
    EXPECT_EQ(runtest::disbursementsIn(db, 'P'), 0);
}

} // namespace
