#pragma once

#include <optional>
#include <vector>

#include <QSqlDatabase>
#include <QString>

#include "appserver/services/process/identity.h"
#include "rtl/errors.h"

// The disbursement records (BP_DESEM): one per identity, what became of it, and the lease a
// running one holds. Every rule that keeps a disbursement from being applied twice is decided
// here, in the database, so that it holds across threads, processes and servers on one
// database: the record's unique identity, the lease in the database's clock, and the fencing
// of a run whose lease another server ended.
namespace appserver::process {

// How a disbursement stands (EST_DESE).
enum class State : char {
    Running = 'P',
    Done = 'T',
    DoneWithErrors = 'E',
    Interrupted = 'I',
    Refused = 'R',
    Reversed = 'X', // a disbursement whose reversal ended: its identity may run again
};

struct Record {
    int id = 0;
    State state = State::Running;
    int firstRun = 0; // RMT_IPRO
    int lastRun = 0;  // RMT_IPRU
    QString user;     // who started it, trimmed
    QString lastUser; // who ran it last, trimmed
    QString started;  // HOR_INIC, "dd/mm/yyyy hh:nn:ss"
    QString ended;    // HOR_FINA, the same form; empty while it runs
    int selected = 0, applied = 0, failed = 0;
};

// The run asking for a disbursement: its number, user and program (blank-padded to 8).
struct Runner {
    int run = 0;
    QString user;
    QString program;
};

struct Claim {
    enum Kind {
        Started,   // a new disbursement: `record` is it, with its lease
        Resumed,   // an interrupted one taken over: `record` as it stood, now with our lease
        Completed, // done before: `record` is that one; nothing was claimed
        Running,   // another run holds it (or holds this run number): nothing was claimed
    } kind = Started;
    Record record;
    QString token;             // the lease's holder, for Started and Resumed
    bool listRecorded = false; // Resumed: the loans selected at the start are recorded
};

// A reversal asking for a disbursement (RMT_DORI) of the company.
struct ReversalClaim {
    enum Kind {
        Started, // `record` is the reversal's own, with its lease
        Refused, // `text` says why (no such disbursement, running, refused, a reversal)
        Running, // another live run holds the run number or reverses it: `record` is that one
    } kind = Started;
    Record record;
    QString token;
    QString text;
    QString day; // the disbursement's process date, yyyy-MM-dd
    TDateTime processDate = 0;
    double amount = 0;
};

// The lease every running disbursement holds, in seconds; a run renews it with each commit.
int leaseSeconds();
void setLeaseSeconds(int seconds);

class Ledger {
public:
    explicit Ledger(QSqlDatabase db);

    // In one transaction: ends the runs whose lease lapsed, then finds the identity's record and
    // takes it (new or interrupted) or reports why not. Refuses with Running as well when
    // another live disbursement is run under the same run number.
    Claim claim(const Identity& identity, const Runner& runner);

    // The identity's record as it stands (not refused, not reversed), read only.
    std::optional<Record> find(const Identity& identity);

    // A refused repeat of `original`: a record of its own (state Refused), returned.
    int recordRefusal(const Identity& identity, const Runner& runner, int original,
                      const QString& text);

    // The loans selected at the start (ascending keys), with the lease renewed. Raises LeaseLost
    // when the lease is no longer ours.
    void recordSelection(int id, const QString& token, const std::vector<int>& loans);
    std::vector<int> selectedLoans(int id);
    // The loans this disbursement paid (a standing movement of it), ascending.
    std::vector<int> paidLoans(int id);

    // The end of our run: the record's state and counts, its lease released, and the run's
    // registry row finished with `step` (cut to the row's 100 characters), in one transaction.
    // Raises LeaseLost when the lease is no longer ours (the record is then left alone).
    // With `reversed`, the end of a reversal: that disbursement becomes Reversed in the same
    // transaction.
    void finish(int id, const QString& token, State state, int applied, int failed,
                const QString& text, const Runner& runner, qint16 company, int processed,
                const QString& step, int reversed = 0);

    // In one transaction: ends the runs whose lease lapsed, looks at the disbursement and makes
    // the reversal's own record (TIP_DESE 'V', RMT_DORI the disbursement) with its lease, or
    // reports why not.
    ReversalClaim claimReversal(qint16 company, int original, const Runner& runner);

private:
    QSqlDatabase db_;
};

// The runs whose lease lapsed (their server died or stalled): each ended as interrupted, with
// its registry row finished (counts as they stood) and a Spanish reason. Returns how many.
// Any server may run it at any time; a live run is never touched.
int endLapsedRuns(QSqlDatabase db);

// The leases the runs of this process hold (a run store holds its own from attach to its end),
// and the stop of a server whose drain ran out of time: those runs ended as interrupted at
// once; their threads find the lease gone at their next commit and stop writing.
void holdLease(const QString& token);
void releaseLease(const QString& token);
int endOwnRuns(QSqlDatabase db);

// Raised where a run finds that its lease was ended by another server: the run stops at once,
// writing nothing more.
class LeaseLost : public rtl::EDatabaseError {
public:
    explicit LeaseLost(const QString& text) : rtl::EDatabaseError(text) {}
};
QString leaseLostText(int id);

// The current time in the database's own clock, the one leases are kept in.
QString databaseNow(bool pg);

} // namespace appserver::process
