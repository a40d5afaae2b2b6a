// The run on SQLite through the connection's own sqlite3 handle: one writer per file, so a
// batch takes the write lock first (BEGIN IMMEDIATE) and decides on its loans as they stand
// under it: read then, or read ahead while the batch before was written and still standing
// as read (no other connection committed since, no statement of this one changed more than
// its own rows).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <QSqlDriver>

#include "appserver/services/common/service_sql.h"
#include "appserver/services/process/ledger.h"
#include "appserver/services/process/run_store_impl.h"
#include "appserver/services/process/sqlite_batch_table.h"
#include "appserver/services/process/sqlite_loan_read.h"
#include "datacore/sqlvalues.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"

namespace appserver::process {

namespace {

// Columns come in the order SelectedLoan is filled: loan, employee, rowid. The ad hoc query in
// select() keeps the same order, so both are read with the same column numbers.
const char* const kByKey =
    "SELECT RMT_PRES, COD_EMPL, rowid FROM BP_EMPRE WHERE COD_EMPR = ?1 AND RMT_PRES = ?2";
// The lease renewed with the disbursement's counts, in every transaction of the run; no row
// changed means another server ended the run.
const char* const kLease =
    "UPDATE BP_DESEM SET FEC_LEAS = strftime('%Y-%m-%d %H:%M:%f', 'now', ?1), NRO_APLI = ?2, "
    "NRO_ERRO = ?3 WHERE RMT_DESE = ?4 AND TOK_LEAS = ?5 AND EST_DESE = 'P'";
// A negative cache_size is a size in KiB and a positive one a count of pages, so the value saved
// by prepare() can be put back exactly as it was read.
const char* const kRunCache = "PRAGMA cache_size = -65536"; // 64 MiB while the run works
// The batch's new values are written by two set-wise statements over the batch in memory
// (nbp_lote), driven by its rowids: the planner takes the batch as the outer loop.
const char* const kUpdate =
    "UPDATE BP_EMPRE SET (VAL_PRES, SAL_PRES, SAL_CAPI, VAL_CUOT) = (t.VP, t.SP, t.SC, t.VC), "
    "FEC_PROC = ?1, ACT_USUA = ?2, ACT_HORA = ?3, ACT_ESTA = 'A' FROM nbp_lote(?4) t "
    "WHERE BP_EMPRE.rowid = t.R";
// The movement's "before" values are the loan's columns as read in the batch's transaction (or
// read ahead and still standing), NULLs and types included; read in loan order (its key)
// without a sort.
const char* const kMovement =
    "INSERT INTO BP_MVDES (COD_EMPR, RMT_PRES, RMT_IPRO, FEC_PROC, VAL_DESE, SAL_ANTE, SAL_NUEV, "
    "ACT_USUA, ACT_HORA, ACT_ESTA, RMT_DESE, EST_MOVI, VPR_ANTE, VPR_NUEV, SPR_ANTE, SPR_NUEV, "
    "SCA_ANTE, SCA_NUEV, VCU_ANTE, VCU_NUEV, FPR_ANTE, FPR_NUEV) SELECT ?1, t.K, ?2, ?3, ?4, "
    "t.SA, t.SP, ?5, ?6, 'A', ?7, 'V', t.VPA, t.VP, t.SPA, t.SP, t.SCA, t.SC, "
    "t.VCA, t.VC, t.FPA, ?3 FROM nbp_lote(?8) t ORDER BY t.K";
// The user is bound twice, as the row's audit user (?1) and as the user of the run (?5);
// writeText() gives both the same value.
const char* const kLog =
    "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
    "FEC_PROC, RMT_THRD, TXT_ERRO) VALUES (?1, ?2, 'A', ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// The employee's name is looked up again from the code on each write, so code and name cannot
// drift apart; with no such employee the subquery gives NULL and the name becomes NULL. The row is
// found by exact user and program, which works because startRegistry() inserts it with the very
// bytes bound here.
const char* const kRegistry =
    "UPDATE GN_RGPRO SET COD_EMPL = ?5, NOM_EMPL = (SELECT TRIM(COALESCE(NOM_EMPL, '') || ' ' || "
    "COALESCE(APE_EMPL, '')) FROM BI_EMPLE WHERE COD_EMPR = ?1 AND COD_EMPL = ?5), "
    "NRO_REGI = ?6, NRO_ERRO = ?7, DES_RGPR = ?8, IND_FINA = ?9, ACT_HORA = ?10 "
    "WHERE COD_EMPR = ?1 AND RMT_IPRO = ?2 AND COD_USUA = ?3 AND COD_PROG = ?4";
// Matching ignores case and trailing blanks, so a row left by the same user under another spelling
// or padding goes too, though the later updates match exactly.
const char* const kRegistryDelete =
    "DELETE FROM GN_RGPRO WHERE COD_EMPR = ?1 AND RMT_IPRO = ?2 "
    "AND UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(?3)) AND UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(?4))";
// Parameter numbers do not follow the column order: ?5 is the total, ?6 the step, ?7 the time and
// ?8 the count already processed. ?3 serves both as the key's user and as the audit user.
const char* const kRegistryInsert =
    "INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, COD_EMPL, NOM_EMPL, NUM_RGPR, "
    "NRO_REGI, DES_RGPR, NRO_ERRO, IND_FINA, ACT_USUA, ACT_HORA, ACT_ESTA) "
    "VALUES (?1, ?2, ?3, ?4, 0, '', ?5, ?8, ?6, 0, 'N', ?3, ?7, 'A')";

// A reversal: the disbursement's standing movement of the loan, whether its values were kept,
// whether the loan still holds its after values, and the first later standing movement.
const char* const kReverseRead =
    "SELECT m.RMT_MOVI, m.VPR_NUEV IS NOT NULL, (e.VAL_PRES = m.VPR_NUEV AND e.SAL_PRES = "
    "m.SPR_NUEV AND e.SAL_CAPI = m.SCA_NUEV AND e.VAL_CUOT = m.VCU_NUEV AND e.FEC_PROC = "
    "m.FPR_NUEV), (SELECT COALESCE(l.RMT_DESE, 0) FROM BP_MVDES l WHERE l.COD_EMPR = m.COD_EMPR "
    "AND l.RMT_PRES = m.RMT_PRES AND l.RMT_MOVI > m.RMT_MOVI AND l.EST_MOVI = 'V' ORDER BY "
    "l.RMT_MOVI LIMIT 1), (SELECT substr(l.FEC_PROC, 1, 10) FROM BP_MVDES l WHERE l.COD_EMPR = "
    "m.COD_EMPR AND l.RMT_PRES = m.RMT_PRES AND l.RMT_MOVI > m.RMT_MOVI AND l.EST_MOVI = 'V' "
    "ORDER BY l.RMT_MOVI LIMIT 1) FROM BP_MVDES m JOIN BP_EMPRE e ON e.COD_EMPR = m.COD_EMPR AND "
    "e.RMT_PRES = m.RMT_PRES WHERE m.RMT_DESE = ?1 AND m.COD_EMPR = ?2 AND m.RMT_PRES = ?3 "
    "AND m.EST_MOVI = 'V'";
// M is the movement to reverse and R the rowid of its loan. M being the primary key, staging one
// movement twice in a batch raises an error and undoes the batch instead of reversing it twice.
const char* const kReverseTable =
    "CREATE TEMP TABLE IF NOT EXISTS NBP_REVE (M INTEGER PRIMARY KEY, R INTEGER NOT NULL)";
// Serves the restoring update, which looks up the staged movement by loan rowid once for each loan
// it changes.
const char* const kReverseIndex = "CREATE INDEX IF NOT EXISTS temp.NBP_REVE_R ON NBP_REVE (R)";
const char* const kReverseClear = "DELETE FROM temp.NBP_REVE";
const char* const kReverseStage = "INSERT INTO temp.NBP_REVE (M, R) VALUES (?1, ?2)";
// The reversing movement mirrors the original: before and after values trade places, the amount
// changes sign, and RMT_MORI points back to it. A movement of 100 that took SAL_ANTE 500 to
// SAL_NUEV 600 yields one of -100 from 600 to 500. It is stored as 'X', so the searches for
// standing movements ('V') pass over it. CROSS JOIN keeps SQLite from reordering the join: the
// small staged table drives and the movements are found by key.
const char* const kReverseMovement =
    "INSERT INTO BP_MVDES (COD_EMPR, RMT_PRES, RMT_IPRO, FEC_PROC, VAL_DESE, SAL_ANTE, SAL_NUEV, "
    "ACT_USUA, ACT_HORA, ACT_ESTA, RMT_DESE, EST_MOVI, VPR_ANTE, VPR_NUEV, SPR_ANTE, SPR_NUEV, "
    "SCA_ANTE, SCA_NUEV, VCU_ANTE, VCU_NUEV, FPR_ANTE, FPR_NUEV, RMT_MORI) SELECT m.COD_EMPR, "
    "m.RMT_PRES, ?1, m.FEC_PROC, -m.VAL_DESE, m.SAL_NUEV, m.SAL_ANTE, ?2, ?3, 'A', ?4, 'X', "
    "m.VPR_NUEV, m.VPR_ANTE, m.SPR_NUEV, m.SPR_ANTE, m.SCA_NUEV, m.SCA_ANTE, m.VCU_NUEV, "
    "m.VCU_ANTE, m.FPR_NUEV, m.FPR_ANTE, m.RMT_MOVI FROM temp.NBP_REVE t CROSS JOIN BP_MVDES m "
    "ON m.RMT_MOVI = t.M ORDER BY m.RMT_PRES";
// Loans go back to the "before" values kept in their movement, the process date included. The
// outer WHERE is essential: without it the subquery would find nothing for loans that are not
// staged and set their columns to NULL.
const char* const kReverseUpdate =
    "UPDATE BP_EMPRE SET (VAL_PRES, SAL_PRES, SAL_CAPI, VAL_CUOT, FEC_PROC) = (SELECT "
    "m.VPR_ANTE, m.SPR_ANTE, m.SCA_ANTE, m.VCU_ANTE, m.FPR_ANTE FROM temp.NBP_REVE t CROSS JOIN "
    "BP_MVDES m ON m.RMT_MOVI = t.M WHERE t.R = BP_EMPRE.rowid), ACT_USUA = ?1, ACT_HORA = ?2, "
    "ACT_ESTA = 'A' WHERE rowid IN (SELECT R FROM temp.NBP_REVE)";
// The test on 'V' makes the number of rows changed meaningful: a staged movement that no longer
// stands is not counted, and reverseBatch() compares that count with what it staged.
const char* const kReverseMark = "UPDATE BP_MVDES SET EST_MOVI = 'R' WHERE EST_MOVI = 'V' "
                                 "AND RMT_MOVI IN (SELECT M FROM temp.NBP_REVE)";

// The file's write lock stayed with another connection for the whole wait: not a fault of the
// batch's loans, so the run stops rather than trying them one by one.
class Locked : public rtl::EDatabaseError {
public:
    Locked()
        : rtl::EDatabaseError(QStringLiteral("la base de datos está bloqueada por otro proceso"))
    {
    }
};

// Owns one prepared statement and turns SQLite's error codes into database exceptions. The binds
// return the object so they can be chained, and run() leaves it ready for the next use. Parameters
// are numbered from 1, result columns from 0.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db)
    {
        traceStatement(QString::fromUtf8(sql));
        // The persistent flag tells SQLite the statement will be kept and reused for long. When
        // preparing fails stmt_ is left null, so raising from the constructor, where the
        // destructor does not run, leaks nothing.
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
            SQLITE_OK)
            raiseDatabaseError(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, qint64 v)
    {
        check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    // Without this overload an int argument would be ambiguous between the 64-bit and the double
    // versions.
    Statement& bind(int i, int v) { return bind(i, qint64(v)); }
    Statement& bind(int i, double v)
    {
        check(sqlite3_bind_double(stmt_, i, v));
        return *this;
    }
    // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so temporaries such as the
    // result of toUtf8() may be passed. An empty array is bound as empty text, not as NULL.
    Statement& bind(int i, const QByteArray& utf8)
    {
        check(sqlite3_bind_text(stmt_, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // Invalid and null variants become SQL NULL. Integers, doubles and byte arrays keep their
    // storage class, which decides how SQLite compares them; other types go as their text.
    Statement& bind(int i, const QVariant& v)
    {
        if (!v.isValid() || v.isNull())
            check(sqlite3_bind_null(stmt_, i));
        else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
            bind(i, qint64(v.toLongLong()));
        else if (v.typeId() == QMetaType::Double)
            bind(i, v.toDouble());
        else if (v.typeId() == QMetaType::QByteArray)
            check(sqlite3_bind_blob(stmt_, i, v.toByteArray().constData(),
                                    int(v.toByteArray().size()), SQLITE_TRANSIENT));
        else
            bind(i, v.toString().toUtf8());
        return *this;
    }
    // The rows are read in place by the batch table, so the vector has to stay alive and unchanged
    // until the statement has been reset.
    Statement& bind(int i, const std::vector<BatchRow>& rows)
    {
        check(bindBatch(stmt_, i, rows));
        return *this;
    }
    // SQLite keeps this count per connection, for the latest completed INSERT, UPDATE or DELETE,
    // so read it right after run() and before another statement writes. Rows changed by triggers
    // are not in it.
    int changes() const { return sqlite3_changes(db_); }
    sqlite3_stmt* handle() const { return stmt_; }
    // Gives 0 when the SQL has no parameter of that name, which select() uses to skip it.
    int index(const QByteArray& name) const
    {
        return sqlite3_bind_parameter_index(stmt_, name.constData());
    }
    // true while a row is there; raises on an error.
    bool step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail();
    }
    // Steps to the end, discarding rows, and then clears the bindings: each run needs all its
    // parameters bound again. The count from changes() can still be read afterwards.
    void run()
    {
        while (step()) {
        }
        reset();
    }
    // Resetting also ends the statement's read. A parameter not bound again after this is NULL,
    // not its former value.
    void reset()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // NULL reads as 0 here and in integer(); where the difference matters, ask null() first.
    double real(int c) const { return sqlite3_column_double(stmt_, c); }
    qint64 integer(int c) const { return sqlite3_column_int64(stmt_, c); }
    bool null(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
    // The text is fetched before its length: the first call converts the value to UTF-8, and the
    // byte count then refers to that form.
    QString text(int c) const
    {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
        return t ? QString::fromUtf8(t, sqlite3_column_bytes(stmt_, c)) : QString();
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            fail();
    }
    // The message is copied before the reset, since later calls on the connection may replace it.
    // After the reset the statement can be run again.
    [[noreturn]] void fail()
    {
        const QString text = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_reset(stmt_);
        raiseDatabaseError(text);
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// The driver hands its handle over as a QVariant; the type name is checked before the cast because
// a driver of another database would hold a different pointer type there. Throws when the
// connection is of another kind or not open.
sqlite3* handleOf(const QSqlDatabase& db)
{
    const QVariant h = db.driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        throw rtl::EDatabaseError(QStringLiteral("Conexión SQLite no disponible"));
    sqlite3* handle = *static_cast<sqlite3* const*>(h.constData());
    if (!handle)
        throw rtl::EDatabaseError(QStringLiteral("Conexión SQLite no disponible"));
    return handle;
}

bool byLoan(const BatchRow& a, const BatchRow& b)
{
    return a.loan < b.loan;
}

QByteArray nowText()
{
    return datacore::sqlvalues::dateTimeText(rtl::now()).toUtf8();
}

// One run's store over one connection. Each public operation that writes opens its own
// transaction, and the private write helpers count on being called inside one. The batch methods
// work on a copy of the progress and hand it back once the commit has succeeded, so after a
// failure the caller's counts still match the file.
class SqliteRunStore : public RunStore {
public:
    SqliteRunStore(QSqlDatabase db, const RunKey& key)
        : qt_(std::move(db)), db_(handleOf(qt_)), key_(key), user_(key.user.toUtf8()),
          program_(key.program.toUtf8()), processDate_(key.processDate.toUtf8()),
          token_(key.token.toUtf8())
    {
    }

    ~SqliteRunStore() override
    {
        if (!key_.token.isEmpty())
            releaseLease(key_.token);
        if (cacheBefore_)
            sqlite3_exec(db_, ("PRAGMA cache_size = " + std::to_string(*cacheBefore_)).c_str(),
                         nullptr, nullptr, nullptr);
    }
    SqliteRunStore(const SqliteRunStore&) = delete;
    SqliteRunStore& operator=(const SqliteRunStore&) = delete;

    void claim() override { local_.claim(key_.run); }
    // Moves the store to a disbursement: the lease held before, if any, is released before the new
    // one is held. From here on key_.id is what renewLease() looks for, and token_ is the same
    // token in the UTF-8 form that is bound.
    void attach(int id, const QString& token) override
    {
        if (!key_.token.isEmpty())
            releaseLease(key_.token);
        holdLease(token);
        key_.id = id;
        key_.token = token;
        token_ = token.toUtf8();
    }
    // Also the threshold for reading ahead: expect() creates the reader for runs of more than 2000
    // loans, as a run that fits in one batch has nothing to read ahead.
    size_t batchSize() const override { return 2000; }

    // Called at the start of the operations that need the kept statements; after the first time it
    // returns at once. Must run outside a transaction, since the synchronous setting it reads is
    // the one transaction() later lowers and restores.
    void prepare()
    {
        if (readBatch_)
            return;
        // Has to come before the statements are prepared: SQLite resolves nbp_lote when it
        // compiles them and would refuse the SQL if the table were unknown.
        registerBatchTable(db_);
        readBatch_ = std::make_unique<Statement>(db_, kReadBatch);
        // A batch's read, movement rows and update go over the same pages: with the default
        // cache of a few megabytes they are read from the file again by each statement once a
        // batch outgrows it. The connection's own cache is set back when the run ends.
        {
            Statement size(db_, "PRAGMA cache_size");
            if (size.step())
                cacheBefore_ = size.integer(0);
        }
        exec(kRunCache);
        {
            // 0 is OFF, 1 NORMAL, 2 FULL and 3 EXTRA. Until this has been read syncBefore_ is 0,
            // and transaction() leaves the setting alone.
            Statement sync(db_, "PRAGMA synchronous");
            if (sync.step())
                syncBefore_ = int(sync.integer(0));
        }
        update_ = std::make_unique<Statement>(db_, kUpdate);
        // The value of data_version changes when another connection commits to the file, not when
        // this one does; this connection's own writes are followed through its count of changes
        // instead.
        dataVersion_ = std::make_unique<Statement>(db_, "PRAGMA data_version");
        movement_ = std::make_unique<Statement>(db_, kMovement);
        log_ = std::make_unique<Statement>(db_, kLog);
        registry_ = std::make_unique<Statement>(db_, kRegistry);
        lease_ = std::make_unique<Statement>(db_, kLease);
    }

    // Gives one entry per key, in the order asked, so the result lines up with the keys. A loan
    // that does not exist keeps its number with employee 0 and rowid 0 instead of being dropped.
    std::vector<SelectedLoan> selectKeys(const std::vector<int>& keys) override
    {
        prepare();
        Statement q(db_, kByKey);
        std::vector<SelectedLoan> out;
        out.reserve(keys.size());
        for (int key : keys) {
            q.bind(1, int(key_.company)).bind(2, key);
            if (q.step())
                out.push_back({int(q.integer(0)), q.real(1), q.integer(2)});
            else
                out.push_back({key, 0, 0});
            // Clears the bindings too, which is why the company is bound again on each turn.
            q.reset();
        }
        return out;
    }

    // The condition's SQL is joined in as text while its values travel as named parameters. Loans
    // come in loan order, the order in which applyBatch() needs its movements, so its sort is
    // normally skipped.
    std::vector<SelectedLoan> select(const protocol::selection::BoundStatement& where) override
    {
        prepare();
        const QString sql =
            QStringLiteral("SELECT RMT_PRES, COD_EMPL, rowid FROM BP_EMPRE WHERE ") + where.sql +
            QStringLiteral(" ORDER BY RMT_PRES");
        traceStatement(sql, where.params);
        Statement q(db_, sql.toUtf8().constData());
        for (const auto& p : where.params) {
            // SQLite keeps the colon as part of a parameter's name. A parameter the SQL does not
            // mention gives 0 and is left out, as binding it would be an error.
            const int i = q.index(':' + p.name.toUtf8());
            if (i > 0)
                q.bind(i, datacore::sqlvalues::toBind(p.value, ftUnknown,
                                                      datacore::sqlvalues::Dialect::SQLite));
        }
        std::vector<SelectedLoan> out;
        while (q.step())
            out.push_back({int(q.integer(0)), q.real(1), q.integer(2)});
        return out;
    }

    // Deletes and inserts in one transaction, so a repeated start replaces the run's row and no
    // reader finds it missing in between. It uses statements of its own and does not need
    // prepare().
    void startRegistry(int total, int processed, const QString& step) override
    {
        transaction([&] {
            Statement del(db_, kRegistryDelete);
            del.bind(1, int(key_.company)).bind(2, key_.run).bind(3, user_).bind(4, program_).run();
            Statement ins(db_, kRegistryInsert);
            ins.bind(1, int(key_.company))
                .bind(2, key_.run)
                .bind(3, user_)
                .bind(4, program_)
                .bind(5, total)
                .bind(6, step.toUtf8())
                .bind(7, nowText())
                .bind(8, processed)
                .run();
        });
    }

    // plan_ is a view, not a copy: the caller's array must stay in place for the whole run.
    // Batches are recognised by address, so only those cut from this same array can use loans read
    // ahead.
    void expect(std::span<const SelectedLoan> loans) override
    {
        plan_ = loans;
        dropAhead();
        // The path is empty for a database in memory or a temporary one; the reader is created
        // from a path, so there it is left out and each batch reads its own loans.
        const char* path = sqlite3_db_filename(db_, "main");
        if (loans.size() > batchSize() && !ahead_ && path && *path)
            ahead_ = std::make_unique<ReadAhead>(path, int(key_.company), processDate_);
    }

    // Returns false with the reason in error when the database refuses the batch: everything is
    // rolled back and progress is as it was, so the caller can try the loans again. A lock not
    // obtained or a lost lease is thrown instead, since trying again loan by loan would not help.
    bool applyBatch(std::span<const SelectedLoan> loans, const Decide& decide, Progress& progress,
                    QString& error) override
    {
        prepare();
        Progress next = progress;
        qint64 written = -1; // the changes this transaction made itself, or -1
        try {
            transaction(Sync::Deferred, [&] {
                const QByteArray now = nowText();
                // Taken once the write lock is held: from here to the commit no other connection
                // can commit, so a comparison that holds now holds for the whole batch.
                const qint64 version = dataVersion();
                // This total includes rows changed by triggers, while own_ adds up the statements'
                // direct changes. With 2000 loans paid and a lease held, 2000 movements, 2000
                // updates, one registry row and one lease row make 4002 on both sides; a trigger
                // adding a row per update would bring the total to 6002, and the loans read ahead
                // would not be used.
                const qint64 changesBefore = sqlite3_total_changes64(db_);
                // Collects the earlier read before readAheadAfter() asks for the next one, as the
                // reader's range and version are kept for a single pending read.
                std::optional<std::vector<ReadLoan>> ahead = takeAhead(loans, version);
                batch_.resize(loans.size());
                for (size_t i = 0; i < loans.size(); ++i)
                    batch_[i] = {loans[i].row, loans[i].loan};
                readAheadAfter(loans, version);
                pay_.clear();
                own_ = 0;
                // Shared by both sources of loan states. An update is queued in pay_, a failure is
                // logged and counted, and a loan already paid just counts as processed: one of
                // each adds 3 to processed and 1 to failed, with one row in pay_. The "before"
                // values are moved out of the read, so each state can be used once.
                const auto each = [&](size_t i, ReadLoan& read) {
                    const SelectedLoan& loan = loans[i];
                    const Decision d = decide(loan, read.state);
                    if (d.update) {
                        const LoanUpdate& u = *d.update;
                        pay_.push_back({loan.row, loan.loan, u.amount, u.balance, u.capital,
                                        u.instalment, u.balanceBefore, std::move(read.before)});
                    } else if (!d.alreadyPaid) {
                        writeLog(loan, d.failure, now);
                        ++next.failed;
                    }
                    ++next.processed;
                    next.employee = loan.employee;
                };
                if (ahead) {
                    for (size_t i = 0; i < loans.size(); ++i)
                        each(i, (*ahead)[i]);
                } else {
                    Statement& read = *readBatch_;
                    // Resets the read on every way out, including an exception from the decision;
                    // otherwise the statement would stay open, still bound to batch_.
                    const struct Reset {
                        Statement& st;
                        ~Reset() { st.reset(); }
                    } reset{read};
                    read.bind(1, int(key_.company)).bind(2, batch_).bind(3, processDate_);
                    if (const int rc = readLoans(read.handle(), batch_, each); rc != SQLITE_DONE)
                        raiseDatabaseError(QString::fromUtf8(sqlite3_errstr(rc)));
                }
                if (!pay_.empty()) {
                    // The movements are numbered in loan order; the batch table reads in place.
                    if (!std::is_sorted(pay_.begin(), pay_.end(), byLoan))
                        std::sort(pay_.begin(), pay_.end(), byLoan);
                    // The movement and the loan update take their values from the same rows of
                    // pay_, so what the movement records as new is what the loan receives.
                    movement_->bind(1, int(key_.company))
                        .bind(2, key_.run)
                        .bind(3, processDate_)
                        .bind(4, key_.disbursement)
                        .bind(5, user_)
                        .bind(6, now)
                        .bind(7, key_.id)
                        .bind(8, pay_)
                        .run();
                    own_ += movement_->changes();
                    update_->bind(1, processDate_).bind(2, user_).bind(3, now).bind(4, pay_).run();
                    own_ += update_->changes();
                }
                // Written even if no loan was paid, so that counts and current employee advance
                // with the batch in the same commit.
                writeRegistry(next, now);
                // If the lease is gone this throws, and the movements and balances written above
                // are rolled back with it: a server that has lost the run cannot commit a batch.
                renewLease(next);
                // Rows changed beyond the statements' own (a trigger of the file) may be loans
                // read ahead.
                if (sqlite3_total_changes64(db_) - changesBefore == own_)
                    written = own_;
            });
        } catch (const Locked&) {
            // The handlers for a lock and a lost lease stand before the general one, which would
            // otherwise catch Locked, a kind of database error, and report it as a failed batch.
            // In all three the pending read is dropped, since the batch it was to follow did not
            // commit.
            dropAhead();
            throw;
        } catch (const LeaseLost&) {
            dropAhead();
            throw;
        } catch (const rtl::EDatabaseError& e) {
            dropAhead();
            error = e.message();
            return false;
        }
        // The loans read ahead stand as read while nothing else writes: no other connection
        // (the data version) and no other statement of this one (the count of changes).
        changesAfter_ = written >= 0 ? sqlite3_total_changes64(db_) : -1;
        // Reached after the commit, so the caller does not see counts that were rolled back.
        progress = next;
        // The pause between batches in which a waiting writer (a sign-in, another run) takes
        // the lock; the connections' busy handlers try every millisecond. After the run's last
        // batch the lock is free once the run's end is recorded.
        if (!inPlan(loans) || offsetOf(loans) + loans.size() < plan_.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }

    // Decides loan by loan, stages those to restore in a temporary table, and then writes them all
    // with three set-wise statements. Results and exceptions follow applyBatch(); loans are read
    // inside the transaction, with nothing read ahead.
    bool reverseBatch(std::span<const SelectedLoan> loans, int original,
                      const DecideReversal& decide, Progress& progress, QString& error) override
    {
        prepare();
        if (!reverseRead_) {
            reverseRead_ = std::make_unique<Statement>(db_, kReverseRead);
            // The table and its index must exist before the statements that name the table are
            // prepared.
            exec(kReverseTable);
            exec(kReverseIndex);
            reverseClear_ = std::make_unique<Statement>(db_, kReverseClear);
            reverseStage_ = std::make_unique<Statement>(db_, kReverseStage);
            reverseMovement_ = std::make_unique<Statement>(db_, kReverseMovement);
            reverseUpdate_ = std::make_unique<Statement>(db_, kReverseUpdate);
            reverseMark_ = std::make_unique<Statement>(db_, kReverseMark);
        }
        Progress next = progress;
        try {
            transaction(Sync::Deferred, [&] {
                const QByteArray now = nowText();
                // The temporary table lasts as long as the connection, so the rows staged by the
                // batch before must go or they would be reversed together with this one.
                reverseClear_->run();
                int staged = 0;
                for (const SelectedLoan& loan : loans) {
                    ReversalState s;
                    reverseRead_->bind(1, original).bind(2, int(key_.company)).bind(3, loan.loan);
                    if (reverseRead_->step()) {
                        s.standing = true;
                        s.movement = reverseRead_->integer(0);
                        s.recorded = reverseRead_->integer(1) != 0;
                        // Comparing with NULL gives NULL in SQL, so a loan or movement with a
                        // missing value does not count as unchanged.
                        s.unchanged = !reverseRead_->null(2) && reverseRead_->integer(2) != 0;
                        // -1 means no later standing movement. 0 means there is one but it carries
                        // no disbursement number, which the query turns from NULL into 0 to tell
                        // the two apart.
                        s.laterDisbursement = reverseRead_->null(3) ? -1
                                                                    : int(reverseRead_->integer(3));
                        s.laterDay = reverseRead_->text(4);
                    }
                    // Done before the decision is taken; s already holds copies of the columns,
                    // and the statement is free for the next loan.
                    reverseRead_->reset();
                    const ReversalDecision d = decide(loan, s);
                    if (d.restore) {
                        // The rowid comes from the selection and the movement from the read just
                        // made; together they let the update reach the loan without searching by
                        // its key.
                        reverseStage_->bind(1, s.movement).bind(2, loan.row).run();
                        ++staged;
                    } else if (!d.failure.isEmpty()) {
                        writeLog(loan, d.failure, now);
                        ++next.failed;
                    }
                    ++next.processed;
                    next.employee = loan.employee;
                }
                if (staged > 0) {
                    // The originals are marked last, and the mark doubles as a check: with 3
                    // staged and 2 marked the batch fails, and the movements and loans already
                    // written are rolled back.
                    reverseMovement_->bind(1, key_.run)
                        .bind(2, user_)
                        .bind(3, now)
                        .bind(4, key_.id)
                        .run();
                    reverseUpdate_->bind(1, user_).bind(2, now).run();
                    reverseMark_->run();
                    if (reverseMark_->changes() != staged)
                        raiseDatabaseError(QStringLiteral("otro proceso reversó el movimiento"));
                }
                writeRegistry(next, now);
                renewLease(next);
            });
        } catch (const Locked&) {
            throw;
        } catch (const LeaseLost&) {
            throw;
        } catch (const rtl::EDatabaseError& e) {
            error = e.message();
            return false;
        }
        progress = next;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }

    // Records one loan's failure in a transaction of its own, with the log entry, the registry
    // counts and the lease committed together. The counts are written as given, so the caller must
    // have included this failure in progress.
    void logFailure(const SelectedLoan& loan, const QString& text,
                    const Progress& progress) override
    {
        prepare();
        transaction([&] {
            const QByteArray now = nowText();
            writeLog(loan, text, now);
            writeRegistry(progress, now);
            renewLease(progress);
        });
    }

    // For a text that belongs to the run rather than a loan: it is stored without the loan prefix
    // writeLog() adds, and the lease is left as it stands.
    void logNote(const QString& text, const Progress& progress) override
    {
        prepare();
        transaction([&] {
            const QByteArray now = nowText();
            writeText(text, now);
            writeRegistry(progress, now);
        });
    }

    void updateRegistry(const Progress& progress) override
    {
        prepare();
        transaction([&] { writeRegistry(progress, nowText()); });
    }

private:
    // How a transaction's commit reaches the disk. Deferred: a batch's commit is whole either
    // way and is not told to anyone; the disbursement's end, committed on this connection at
    // its own setting, syncs the log with every batch before it.
    enum class Sync { Full, Deferred };

    // Full durability is the default; a caller has to ask for a deferred commit by name.
    template <typename F>
    void transaction(F&& body)
    {
        transaction(Sync::Full, std::forward<F>(body));
    }
    // Runs body between BEGIN and COMMIT and rolls back on any exception, which then goes on to
    // the caller. SQLite does not allow the synchronous setting to change inside a transaction, so
    // it is lowered before BEGIN and put back by Restore after the commit or rollback.
    // Transactions do not nest: body must not call a method that opens another.
    template <typename F>
    void transaction(Sync sync, F&& body)
    {
        // Only FULL and EXTRA are above NORMAL; at OFF or NORMAL there is nothing to lower, and
        // raising OFF would make the batch slower.
        const bool deferred = sync == Sync::Deferred && syncBefore_ > 1;
        if (deferred)
            exec("PRAGMA synchronous = NORMAL");
        const struct Restore {
            sqlite3* db;
            int setting;
            bool on;
            ~Restore()
            {
                if (on)
                    sqlite3_exec(db, ("PRAGMA synchronous = " + std::to_string(setting)).c_str(),
                                 nullptr, nullptr, nullptr);
            }
        } restore{db_, syncBefore_, deferred};
        const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        // The low byte is the primary result code; extended codes carry detail above it.
        // SQLITE_BUSY_SNAPSHOT, 517, gives 517 & 255 = 5, which is SQLITE_BUSY. No transaction has
        // begun at this point, so there is nothing to roll back.
        if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
            throw Locked();
        if (rc != SQLITE_OK)
            raiseDatabaseError(QString::fromUtf8(sqlite3_errmsg(db_)));
        try {
            body();
            exec("COMMIT");
        } catch (...) {
            // The result is ignored: after some errors SQLite has already rolled back by itself,
            // and the first exception is the one worth reporting.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    void exec(const char* sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            raiseDatabaseError(QString::fromUtf8(sqlite3_errmsg(db_)));
    }
    // Must run inside the transaction whose work it protects. Id 0 means the run has no
    // disbursement attached and so no lease to renew.
    void renewLease(const Progress& p)
    {
        if (key_.id == 0)
            return;
        // The first value is a date modifier for strftime: 90 seconds would be bound as "+90
        // seconds". The applied count is what did not fail, so 2000 processed with 3 failed gives
        // 1997, loans already paid among them.
        lease_->bind(1, QStringLiteral("+%1 seconds").arg(leaseSeconds()).toUtf8())
            .bind(2, p.processed - p.failed)
            .bind(3, p.failed)
            .bind(4, key_.id)
            .bind(5, token_);
        lease_->run();
        own_ += lease_->changes();
        // The update matches id, token and state, so zero rows means one of them no longer fits.
        if (lease_->changes() != 1)
            throw LeaseLost(leaseLostText(key_.id));
    }
    void writeLog(const SelectedLoan& loan, const QString& text, const QByteArray& now)
    {
        writeText(logEntry(loan.loan, text), now);
    }
    // The cut at 1024 counts UTF-16 units before conversion, so a text with accents may take more
    // bytes than that once stored.
    void writeText(const QString& text, const QByteArray& now)
    {
        log_->bind(1, user_)
            .bind(2, now)
            .bind(3, int(key_.company))
            .bind(4, key_.run)
            .bind(5, user_)
            .bind(6, program_)
            .bind(7, processDate_)
            .bind(8, key_.thread)
            .bind(9, text.left(1024).toUtf8())
            .run();
        own_ += log_->changes();
    }
    // Updates the row startRegistry() inserted and does not check that it found one: with no such
    // row nothing is written and no error is raised.
    void writeRegistry(const Progress& p, const QByteArray& now)
    {
        registry_->bind(1, int(key_.company))
            .bind(2, key_.run)
            .bind(3, user_)
            .bind(4, program_)
            .bind(5, p.employee)
            .bind(6, p.processed)
            .bind(7, p.failed)
            .bind(8, p.step.toUtf8())
            .bind(9, QByteArray(p.finished ? "S" : "N"))
            .bind(10, now)
            .run();
        own_ += registry_->changes();
    }

    // Other connections' commits since this one's last look; fixed within its transaction.
    qint64 dataVersion()
    {
        dataVersion_->step();
        const qint64 v = dataVersion_->integer(0);
        dataVersion_->reset();
        return v;
    }
    // The states of the batch's loans read ahead, if they still stand as read.
    std::optional<std::vector<ReadLoan>> takeAhead(std::span<const SelectedLoan> loans,
                                                   qint64 version)
    {
        if (!ahead_)
            return std::nullopt;
        // The pending read is taken whether or not it will serve, which leaves the reader free for
        // the next request.
        std::optional<std::vector<ReadLoan>> states = ahead_->take();
        const size_t from = aheadFrom_;
        const bool stands = states && changesAfter_ >= 0 &&
                            changesAfter_ == sqlite3_total_changes64(db_) &&
                            version == aheadVersion_;
        // Cleared before the early return, so a read is good for the one batch that directly
        // follows; that batch sets the count again if it commits clean.
        changesAfter_ = -1;
        if (!stands || !inPlan(loans) || offsetOf(loans) < from ||
            offsetOf(loans) + loans.size() > from + states->size())
            return std::nullopt;
        // After loans 0 to 1999 the reader was asked for 2000 to 5999. A batch at offset 2000 with
        // 2000 loans ends at 4000, within 2000 + 4000, and takes the first 2000 states; the
        // remainder is discarded and asked for again.
        const auto first = states->begin() + std::ptrdiff_t(offsetOf(loans) - from);
        std::vector<ReadLoan> mine(std::make_move_iterator(first),
                                   std::make_move_iterator(first + std::ptrdiff_t(loans.size())));
        return mine;
    }
    // Asks for the loans after the batch (twice as many: the next batch is at most that), read
    // from this transaction's start on; a batch redone loan by loan reads nothing ahead.
    void readAheadAfter(std::span<const SelectedLoan> loans, qint64 version)
    {
        if (!ahead_ || loans.size() < 2 || !inPlan(loans) || ahead_->failed())
            return;
        const size_t from = offsetOf(loans) + loans.size();
        // In a plan of 5000, the batch at offset 2000 gives from = 4000 and to = min(5000, 8000) =
        // 5000. The last batch gives from = to = 5000, and nothing is asked for.
        const size_t to = std::min(plan_.size(), from + 2 * loans.size());
        if (from >= to)
            return;
        std::vector<BatchRow> rows(to - from);
        for (size_t i = from; i < to; ++i)
            rows[i - from] = {plan_[i].row, plan_[i].loan};
        // The range and version are noted only if the reader accepted the request, so they
        // describe the read that is really pending.
        if (ahead_->start(std::move(rows))) {
            aheadFrom_ = from;
            aheadVersion_ = version;
        }
    }
    // Taking the result without using it discards the pending read, and the -1 keeps takeAhead()
    // from trusting a later one until a batch commits clean.
    void dropAhead()
    {
        if (ahead_)
            ahead_->take();
        changesAfter_ = -1;
    }
    // Compares addresses, not loan numbers: a copy of the same loans held elsewhere is outside the
    // plan.
    bool inPlan(std::span<const SelectedLoan> loans) const
    {
        return !plan_.empty() && loans.data() >= plan_.data() &&
               loans.data() + loans.size() <= plan_.data() + plan_.size();
    }
    // Meaningful only for a batch that inPlan() has accepted.
    size_t offsetOf(std::span<const SelectedLoan> loans) const
    {
        return size_t(loans.data() - plan_.data());
    }

    // Declared first on purpose: db_ is obtained from it during construction, and members are
    // destroyed in reverse order, so the statements are finalized while this reference still keeps
    // the connection.
    QSqlDatabase qt_;
    sqlite3* db_;
    RunKey key_;
    QByteArray user_, program_, processDate_, token_;
    LocalClaim local_;
    std::optional<qint64> cacheBefore_; // the connection's cache_size before the run
    // Prepared by prepare().
    std::unique_ptr<Statement> readBatch_, update_, movement_, log_, registry_, lease_;
    // Kept as members so their memory is reused from batch to batch, and because the batch table
    // reads them while a statement runs.
    std::vector<BatchRow> batch_, pay_; // the batch being applied: every loan, those paid
    int syncBefore_ = 0;                // the connection's synchronous setting
    std::unique_ptr<Statement> dataVersion_;
    // Set to zero by applyBatch(), the one place that compares it; other transactions add to it
    // without effect.
    qint64 own_ = 0; // rows the transaction's own statements changed
    // Reading ahead: the run's loans, the reader, where its pending read starts, the data
    // version when it was asked for, and the count of changes after the batch that asked for
    // it committed (-1: that batch did not commit clean).
    std::span<const SelectedLoan> plan_;
    std::unique_ptr<ReadAhead> ahead_;
    size_t aheadFrom_ = 0;
    qint64 aheadVersion_ = 0;
    qint64 changesAfter_ = -1;
    std::unique_ptr<Statement> reverseRead_, reverseClear_, reverseStage_, reverseMovement_,
        reverseUpdate_, reverseMark_;
};

} // namespace

// Throws if the connection has no usable SQLite handle. Nothing is read or prepared yet; that
// waits for the first operation that needs it.
std::unique_ptr<RunStore> openSqliteRunStore(QSqlDatabase db, const RunKey& key)
{
    return std::make_unique<SqliteRunStore>(std::move(db), key);
}

} // namespace appserver::process
