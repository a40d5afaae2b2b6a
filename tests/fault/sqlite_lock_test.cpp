// The SQLite file locked by another process in the middle of a run: a short lock makes the run
// wait, a long one stops it with a clear text; either way every loan is whole or untouched and
// the next run works.
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "rtl/datetime.h"
#include "run_fixture.h"
#include "services_fixture.h"
#include "tests/support/harness/server_process.h"

namespace {

constexpr int kFirst = 600000, kLoans = 150000;
constexpr double kAna = 88000002;

// A connection of this (other) process that holds the file's write lock while it lives.
class WriteLock {
public:
    explicit WriteLock(const QString& file)
    {
        if (sqlite3_open_v2(file.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("cannot open the SQLite file");
        // Tries without pause: the run leaves the lock free for only 2 ms between batches.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int rc = SQLITE_BUSY;
        while (rc == SQLITE_BUSY && std::chrono::steady_clock::now() < until) {
            rc = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
            if (rc == SQLITE_BUSY)
                std::this_thread::yield();
        }
        if (rc != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    ~WriteLock()
    {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    // IND_FINA of the run's registry row as the lock found it ("S" once the run has ended).
    QString finished(int run) const
    {
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db_, "SELECT IND_FINA FROM GN_RGPRO WHERE RMT_IPRO = ?", -1, &q,
                           nullptr);
        sqlite3_bind_int(q, 1, run);
        QString out;
        if (sqlite3_step(q) == SQLITE_ROW)
            out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
        sqlite3_finalize(q);
        return out.trimmed();
    }

private:
    sqlite3* db_ = nullptr;
};

class SqliteLockedDuringRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = dir.filePath(QStringLiteral("lock.sqlite"));
        database = runtest::bulkRunDatabase(file, kFirst, kLoans, kAna);
        server = std::make_unique<harness::DemoServerProcess>(QStringList{
            QStringLiteral("--database"), file, QStringLiteral("--run-lease-seconds"),
            QStringLiteral("2")});
        ASSERT_GT(server->port(), 0);
    }

    // Starts a run of every bulk loan, waits until it has committed `after` loans, holds the
    // file's lock for `hold`, then waits for the run's answer.
    int runWithLock(int run, hostfw::SDCOMConnection& c, int after, std::chrono::milliseconds hold,
                    QString& text)
    {
        int result = -1;
        std::thread worker([&] {
            result = runtest::procesar(c,
                                       runtest::dataIn(1, run,
                                                       runtest::loanRange(kFirst,
                                                                          kFirst + kLoans - 1),
                                                       rtl::encodeDate(2024, 6, 30),
                                                       rtl::Currency::fromInt(1)),
                                       nullptr, &text);
        });
        QSqlDatabase db = database->threadConnection();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until &&
               svctest::count(db,
                              QStringLiteral("SELECT COALESCE(MAX(NRO_REGI), 0) FROM GN_RGPRO "
                                             "WHERE RMT_IPRO = ?"),
                              {run}) < after)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            WriteLock lock(file);
            EXPECT_EQ(lock.finished(run), QStringLiteral("N")) << "the lock came after the run";
            std::this_thread::sleep_for(hold);
        }
        worker.join();
        return result;
    }

    QTemporaryDir dir;
    QString file;
    std::unique_ptr<appserver::Database> database;
    std::unique_ptr<harness::DemoServerProcess> server;
};

// Shorter than the server's wait for the lock: the run goes on and applies every loan.
TEST_F(SqliteLockedDuringRun, AShortLockMakesTheRunWait)
{
    QSqlDatabase db = database->threadConnection();
    const auto before = runtest::balances(db, kFirst, kFirst + kLoans - 1);
    auto s = runtest::signIn(server->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
    QString text;
    EXPECT_EQ(0, runWithLock(s.run, *s.connection, 2000, std::chrono::milliseconds(2000), text))
        << text.toStdString();
    const auto outcome = runtest::wholeOrUntouched(db, before, s.run, 1);
    EXPECT_EQ(outcome.half, 0);
    EXPECT_EQ(outcome.applied, kLoans);
    EXPECT_EQ(svctest::count(db, QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ?"),
                             {s.run}),
              0);
}

// Longer than the wait: the run stops at the batch it could not start, says why in Spanish,
// and leaves the loans before it applied and the others untouched; the next run works.
TEST_F(SqliteLockedDuringRun, ALongLockStopsTheRunWithAClearText)
{
    QSqlDatabase db = database->threadConnection();
    const auto before = runtest::balances(db, kFirst, kFirst + kLoans - 1);
    auto s = runtest::signIn(server->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
    QString text;
    EXPECT_NE(0, runWithLock(s.run, *s.connection, 2000, std::chrono::milliseconds(12000), text));
    EXPECT_EQ(text, QStringLiteral("Error al procesar el desembolso: la base de datos está "
                                   "bloqueada por otro proceso"));
    const auto outcome = runtest::wholeOrUntouched(db, before, s.run, 1);
    EXPECT_EQ(outcome.half, 0);
    EXPECT_GE(outcome.applied, 2000);
    EXPECT_LT(outcome.applied, kLoans);
    // No loan is blamed for the lock; the registry counts what was committed.
    EXPECT_EQ(svctest::count(db, QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ?"),
                             {s.run}),
              0);
    EXPECT_EQ(svctest::count(db, QStringLiteral("SELECT NRO_REGI FROM GN_RGPRO WHERE RMT_IPRO = ?"),
                             {s.run}),
              outcome.applied);
    // The window's monitor sees the run ended.
    const rtl::Variant p = runtest::progreso(*s.connection, 1, s.run);
    EXPECT_TRUE(p.at(p.arrayLowBound() + 3).toBool());
    EXPECT_EQ(p.at(p.arrayLowBound() + 4).toString(), QStringLiteral("Proceso interrumpido"));

    // The same disbursement again continues it: every loan paid once in all.
    auto again = runtest::signIn(server->computerName(), QStringLiteral("DEMO"),
                                 svctest::kPassword);
    EXPECT_EQ(0, runtest::procesarClaiming(
                     *again.connection,
                     runtest::dataIn(1, again.run, runtest::loanRange(kFirst, kFirst + kLoans - 1),
                                     rtl::encodeDate(2024, 6, 30), rtl::Currency::fromInt(1)),
                     nullptr, &text))
        << text.toStdString();
    const auto paid = runtest::paidOnce(db, before, 1);
    EXPECT_EQ(paid.once, kLoans);
    EXPECT_EQ(paid.more + paid.wrong + paid.never, 0);
}

} // namespace
