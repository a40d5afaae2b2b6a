/*
 * Fetches a batch of loans from SQLite in one pass and hands them on in batch order, including
 * those that have no row. readLoans steps a bound kReadBatch statement; ReadAhead runs it on a
 * worker thread. A caller gives loans to start, does other work and collects the result with take,
 * which has to come before another start is accepted. mutex_ guards the flags, and the flags hand
 * over the vectors: loans_ is the worker's to read until done_ is set, and read_ goes back through
 * take.
 */
#include "appserver/services/process/sqlite_loan_read.h"

#include <cstring>

namespace appserver::process {

// readLoans picks these columns by number, 0 to 12, so both change together. CROSS JOIN makes
// SQLite keep the batch as the outer loop. COALESCE turns a movement with a null RMT_DESE into 0,
// which leaves column 10 null only when no movement matches.
const char* const kReadBatch =
    "SELECT j.rowid, e.RMT_PRES, e.EST_PRES, substr(e.FEC_DESE, 1, 10), e.NUM_CUOT, e.CUO_PAGA, "
    "e.VAL_PRES, e.SAL_PRES, e.SAL_CAPI, e.TMV_DECI, (SELECT COALESCE(m.RMT_DESE, 0) FROM "
    "BP_MVDES m WHERE m.COD_EMPR = ?1 AND m.RMT_PRES = e.RMT_PRES AND m.FEC_PROC = ?3 "
    "AND m.EST_MOVI = 'V'), e.VAL_CUOT, e.FEC_PROC FROM nbp_lote(?2) j CROSS JOIN BP_EMPRE e "
    "ON e.rowid = j.R "
    "WHERE e.COD_EMPR = ?1";

namespace {

QString textAt(sqlite3_stmt* s, int c)
{
    // The text is asked for before its length: the call may convert the value, and the byte count
    // must be that of the converted text.
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
    return t ? QString::fromUtf8(t, sqlite3_column_bytes(s, c)) : QString();
}

bool activeAt(sqlite3_stmt* s, int c)
{
    // EST_PRES, blanks around it ignored; most rows hold exactly "A".
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
    if (!t)
        return false;
    if (sqlite3_column_bytes(s, c) == 1)
        return *t == 'A';
    return textAt(s, c).trimmed() == QLatin1String("A");
}

} // namespace

int readLoans(sqlite3_stmt* read, const std::vector<BatchRow>& batch,
              const std::function<void(size_t, ReadLoan&)>& each)
{
    // One row is held ahead and compared with the loan's place. With three loans and rows for
    // places 0 and 2, loan 1 sees the row of place 2, is handed on without data and does not step;
    // loan 2 then uses that row.
    int rc = sqlite3_step(read);
    for (size_t i = 0; i < batch.size(); ++i) {
        ReadLoan loan;
        LoanState& s = loan.state;
        // A row of this loan's place; its key must still be the loan's.
        if (rc == SQLITE_ROW && sqlite3_column_int64(read, 0) == sqlite3_int64(i)) {
            if (sqlite3_column_int64(read, 1) == batch[i].loan) {
                // VAL_PRES, SAL_PRES, SAL_CAPI, VAL_CUOT, FEC_PROC, copied before anything
                // below reads them in another type.
                int at = 0;
                for (const int c : {6, 7, 8, 11, 12})
                    loan.before[size_t(at++)] = KeptValue(sqlite3_column_value(read, c));
                s.found = true;
                s.active = activeAt(read, 2);
                s.disbursed = sqlite3_column_type(read, 3) == SQLITE_NULL ? QString()
                                                                          : textAt(read, 3);
                s.instalments = sqlite3_column_double(read, 4);
                s.paid = sqlite3_column_double(read, 5);
                s.amount = sqlite3_column_double(read, 6);
                s.balance = sqlite3_column_double(read, 7);
                s.capital = sqlite3_column_double(read, 8);
                s.rate = sqlite3_column_double(read, 9);
                // -1 means no valid movement on the process date; 0 is a movement that carries no
                // number.
                s.standing = sqlite3_column_type(read, 10) == SQLITE_NULL
                                 ? -1
                                 : int(sqlite3_column_int64(read, 10));
            }
            rc = sqlite3_step(read);
        }
        // Checked before the callback, so a failing step also holds back the loan just read. After
        // SQLITE_DONE the loop goes on, and the remaining loans are handed on as not found.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return rc;
        each(i, loan);
    }
    return rc == SQLITE_ROW ? SQLITE_DONE : rc;
}

ReadAhead::ReadAhead(std::string path, int company, QByteArray processDate)
    : path_(std::move(path)), company_(company), processDate_(std::move(processDate))
{
}

ReadAhead::~ReadAhead()
{
    {
        // Set under the lock so that the worker cannot check stop_ and then fall asleep past the
        // notification.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Only after the join, since the worker uses both handles without the lock. The statement goes
    // first because sqlite3_close refuses a connection with open statements; null is accepted by
    // both calls.
    sqlite3_finalize(statement_);
    sqlite3_close(db_);
}

bool ReadAhead::failed() const
{
    const std::lock_guard lock(mutex_);
    return failed_;
}

bool ReadAhead::start(std::vector<BatchRow> loans)
{
    {
        const std::lock_guard lock(mutex_);
        if (failed_ || pending_ || stop_)
            return false;
        loans_ = std::move(loans);
        read_.clear();
        pending_ = true;
        done_ = false;
    }
    if (!thread_.joinable())
        thread_ = std::thread([this] { work(); });
    wake_.notify_all();
    return true;
}

std::optional<std::vector<ReadLoan>> ReadAhead::take()
{
    std::unique_lock lock(mutex_);
    if (!pending_)
        return std::nullopt;
    // start, the worker and take share one condition variable, so each wait tests its own
    // condition.
    wake_.wait(lock, [this] { return done_ || failed_; });
    pending_ = false;
    if (failed_ || read_.size() != loans_.size())
        return std::nullopt;
    return std::move(read_);
}

void ReadAhead::work()
{
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // done_ stays set until the next start, which keeps a finished read from running again
            // while it waits for take.
            wake_.wait(lock, [this] { return stop_ || (pending_ && !done_); });
            if (stop_)
                return;
        }
        bool ok = (db_ || open());
        if (ok)
            read();
        else {
            const std::lock_guard lock(mutex_);
            failed_ = true;
        }
        wake_.notify_all();
    }
}

bool ReadAhead::open()
{
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(db_, 2000);
    try {
        // The batch table has to be registered before the prepare, because kReadBatch names
        // nbp_lote.
        registerBatchTable(db_);
    } catch (...) {
        return false;
    }
    return sqlite3_prepare_v3(db_, kReadBatch, -1, SQLITE_PREPARE_PERSISTENT, &statement_,
                              nullptr) == SQLITE_OK;
}

void ReadAhead::read()
{
    // The loans are only this thread's while the read is pending.
    std::vector<ReadLoan> read;
    read.reserve(loans_.size());
    sqlite3_bind_int(statement_, 1, company_);
    bindBatch(statement_, 2, loans_);
    sqlite3_bind_text(statement_, 3, processDate_.constData(), int(processDate_.size()),
                      SQLITE_STATIC);
    // If the callback runs out of memory, rc is never assigned and this value marks the read as
    // failed.
    int rc = SQLITE_NOMEM;
    try {
        rc = readLoans(statement_, loans_,
                       [&](size_t, ReadLoan& loan) { read.push_back(std::move(loan)); });
    } catch (const std::bad_alloc&) {
        // Read under the lock instead.
    }
    // The reset ends the statement's read transaction, so the connection does not hold an old view
    // of the file between batches.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    // Taken only now: the long read runs unlocked, and a partial result is dropped with the local
    // vector.
    const std::lock_guard lock(mutex_);
    if (rc != SQLITE_DONE)
        failed_ = true;
    else
        read_ = std::move(read);
    done_ = true;
}

} // namespace appserver::process
