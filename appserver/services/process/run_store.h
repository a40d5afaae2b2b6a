#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <QSqlDatabase>
#include <QString>

#include "appserver/services/process/loan_math.h"
#include "protocol/selection/loan_selection.h"

// The database side of a disbursement run. One implementation per database kind, each on the
// database's own C API (sqlite3, libpq) behind the server's SQL helper: statements prepared
// once per run, a batch of loans per transaction, several loans per round trip.
namespace appserver::process {

// The run's fixed values, as written to every row.
struct RunKey {
    qint16 company = 0;
    int run = 0;             // RMT_IPRO of the registry, RMT_LOGP of the log, RMT_IPRO of BP_MVDES
    QString user;            // blank-padded to 8
    QString program;         // as in GN_PROGR, blank-padded to 8
    int thread = 0;          // RMT_THRD of the log rows
    QString processDate;     // date-time text of the process date, as the database stores it
    QString now;             // date-time text of ACT_HORA
    double disbursement = 0; // the amount, added to each loan
    int id = 0;              // the disbursement (RMT_DESE of BP_DESEM and of the movements)
    QString token;           // its lease's holder: every commit renews the lease, or stops
};

struct SelectedLoan {
    int loan = 0;        // RMT_PRES
    double employee = 0; // COD_EMPL
    qint64 row = 0;      // SQLite: the rowid, one seek instead of two through the key
};

// What the run decides for one loan read inside its transaction.
struct Decision {
    std::optional<LoanUpdate> update; // applied when set
    bool alreadyPaid = false;         // else, paid by this disbursement before: counted only
    QString failure;                  // else: the GN_DLOGE text of the loan
};
using Decide = std::function<Decision(const SelectedLoan&, const LoanState&)>;

// One loan of a reversal as read inside its transaction (the loan locked).
struct ReversalState {
    bool standing = false;      // the disbursement's movement of the loan still stands
    qint64 movement = 0;        // its RMT_MOVI
    bool recorded = false;      // its before and after values are kept
    bool unchanged = false;     // the loan's columns are still the movement's after values
    int laterDisbursement = -1; // a later standing movement: its disbursement (0 none), -1 none
    QString laterDay;           // its process date, yyyy-MM-dd
};

struct ReversalDecision {
    bool restore = false; // the loan set back to the movement's before values
    QString failure;      // else, when set: the GN_DLOGE text; empty: reversed before, counted
};
using DecideReversal = std::function<ReversalDecision(const SelectedLoan&, const ReversalState&)>;

// The registry row as the run leaves it with each commit.
struct Progress {
    double employee = 0; // COD_EMPL of the last loan worked on
    int processed = 0;   // NRO_REGI
    int failed = 0;      // NRO_ERRO
    QString step;        // DES_RGPR
    bool finished = false;
};

class RunStore {
public:
    virtual ~RunStore() = default;

    // Raises rtl::EDatabaseError ("El proceso N ya está en ejecución") when another run of the
    // number is working, on this server or, with PostgreSQL, on any server of the database.
    virtual void claim() = 0;

    // The disbursement the run works for, once the ledger gave it (id and lease token).
    virtual void attach(int id, const QString& token) = 0;

    // Loans in the first transaction (the run then sizes its batches by their time): each
    // commit also moves the registry row.
    virtual size_t batchSize() const = 0;

    // The selected loans in loan order.
    virtual std::vector<SelectedLoan> select(const protocol::selection::BoundStatement& where) = 0;
    // The loans of these keys (ascending) in loan order; a key whose loan is gone comes back
    // with nothing to find (its run then logs it).
    virtual std::vector<SelectedLoan> selectKeys(const std::vector<int>& keys) = 0;

    // The run's registry row, new, in a commit of its own: `processed` loans counted already
    // (a resumed disbursement's earlier payments).
    virtual void startRegistry(int total, int processed, const QString& step) = 0;

    // The loans applyBatch will be given next, in order and in consecutive batches of this
    // span, so that the store may read them ahead; told as soon as they are selected, before
    // the selection is recorded and the registry row made.
    virtual void expect(std::span<const SelectedLoan> loans) { (void)loans; }

    // One transaction: renews the lease, reads the loans (locked), asks decide, writes the
    // updates, the movement rows, the failures of the batch, the registry row and the
    // disbursement's counts. Returns false, with nothing written, when the database refused a
    // statement (error holds its text). Raises LeaseLost when the lease is no longer ours.
    virtual bool applyBatch(std::span<const SelectedLoan> loans, const Decide& decide,
                            Progress& progress, QString& error) = 0;

    // A reversal's transaction: renews the lease, locks the loans, reads the standing movements
    // of disbursement `original`, asks decide, and for each loan to restore sets its columns
    // back to the movement's before values, marks the movement reversed ('R', only while it
    // stands) and records the reversal movement ('X', RMT_MORI the one reversed); with the
    // failures, the registry row and the counts. Returns false, with nothing written, when the
    // database refused a statement. Raises LeaseLost when the lease is no longer ours.
    virtual bool reverseBatch(std::span<const SelectedLoan> loans, int original,
                              const DecideReversal& decide, Progress& progress, QString& error) = 0;

    // A text of the run's log without a loan (a refusal, the run it continues) and the registry
    // row, in one transaction.
    virtual void logNote(const QString& text, const Progress& progress) = 0;

    // The failure of one loan that the database refused, with the registry row, in its own
    // transaction; the lease renewed. progress counts the failure already.
    virtual void logFailure(const SelectedLoan& loan, const QString& text,
                            const Progress& progress) = 0;

    // The registry row, in a commit of its own.
    virtual void updateRegistry(const Progress& progress) = 0;
};

// The store for the worker's connection (SQLite or PostgreSQL); keeps the run's statements
// until it is destroyed.
std::unique_ptr<RunStore> openRunStore(QSqlDatabase db, const RunKey& key);

// "El proceso N ya está en ejecución".
QString alreadyRunning(int run);

// The text of one GN_DLOGE row: "<b>" loan number ":</b>  " + text, cut to 1024 characters.
QString logEntry(int loan, const QString& text);

} // namespace appserver::process
