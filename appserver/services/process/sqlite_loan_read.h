// The loans of a batch as they stand on SQLite, read in one statement: under the run's write
// lock, or ahead of it by a connection and thread of their own.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>

#include "appserver/services/process/loan_math.h"
#include "appserver/services/process/sqlite_batch_table.h"

namespace appserver::process {

// The batch's loans in one statement, in the batch's order (the batch's place is its rowid):
// ?1 the company, ?2 the batch (bindBatch), ?3 the process date.
extern const char* const kReadBatch;

// A loan as read: what the run decides on, and the columns it changes as they stood.
struct ReadLoan {
    LoanState state;
    LoanColumns before;
};

// Steps `read` (kReadBatch, bound) over the batch: each(i, loan) for every loan, in order;
// a loan whose row is gone or holds another key is not found. Returns the step's error code
// (SQLITE_DONE when every row was read).
int readLoans(sqlite3_stmt* read, const std::vector<BatchRow>& batch,
              const std::function<void(size_t, ReadLoan&)>& each);

// Reads the states of loans ahead of the run, on a read-only connection to the same file and a
// thread of its own. One read at a time; any fault ends the reading ahead for good.
class ReadAhead {
public:
    ReadAhead(std::string path, int company, QByteArray processDate);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts reading the loans; false when a read is pending or the reader failed.
    bool start(std::vector<BatchRow> loans);
    // Waits for the pending read: the loans in order, or none when it failed or nothing was
    // pending.
    std::optional<std::vector<ReadLoan>> take();
    bool failed() const;

private:
    void work();
    bool open();
    void read();

    const std::string path_;
    const int company_;
    const QByteArray processDate_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false; // a read asked for and not yet taken
    bool done_ = false;    // the pending read is over
    bool failed_ = false;
    bool stop_ = false;
    std::vector<BatchRow> loans_;
    std::vector<ReadLoan> read_;
    std::thread thread_;
};

} // namespace appserver::process
