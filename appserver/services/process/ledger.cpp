/*
 * Keeps the BP_DESEM records that decide who may run a disbursement or its reversal, and how it
 * ended. claim() and claimReversal() put a record in state P under a fresh token and a lease timed
 * by the database's clock. recordSelection() and finish() write only while that token still holds
 * the record, and throw LeaseLost otherwise. A claim and endLapsedRuns() end runs whose lease has
 * passed, and endOwnRuns() ends those of this process. Write transactions roll back unless they
 * are committed.
 */
#include "appserver/services/process/ledger.h"

#include <atomic>
#include <mutex>
#include <set>

#include <QSqlQuery>
#include <QUuid>

#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/service_sql.h"
#include "appserver/services/process/run_util.h"
#include "rtl/errors.h"
#include "rtl/formatdatetime.h"

namespace appserver::process {

namespace {

// Seconds from the writing of a lease to its end. Atomic, so that it can be changed while other
// threads read it.
std::atomic<int> lease{15};

// The reason kept in the disbursement record; the registry row gets the shorter interruptedStep()
// instead.
const QString kInterrupted =
    QStringLiteral("Proceso interrumpido: el servidor que lo ejecutaba dejó de responder");

// Every other driver is treated as SQLite throughout this file.
bool isPg(const QSqlDatabase& db)
{
    return db.driverName() == QLatin1String("QPSQL");
}

// The lease's end: now in the database's clock plus the lease, as a bound modifier.
QString leaseUntil(bool pg)
{
    // clock_timestamp() moves on inside a transaction, so the lease counts from the statement and
    // not from BEGIN. On SQLite the value is text whose fixed layout sorts in time order.
    return pg ? QStringLiteral("CAST(clock_timestamp() AS timestamp) + CAST(:LEASE AS interval)")
              : QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', :LEASE)");
}

// The value for :LEASE in leaseUntil(), which must be given the same pg: "15 seconds" for
// PostgreSQL's interval, "+15 seconds" for SQLite's modifier.
rtl::Variant leaseValue(bool pg)
{
    return rtl::Variant(pg ? QStringLiteral("%1 seconds").arg(leaseSeconds())
                           : QStringLiteral("+%1 seconds").arg(leaseSeconds()));
}

// This server's clock, for the hours shown to people. Leases are compared only in the database's
// clock, so servers whose clocks differ still agree on which have lapsed.
rtl::Variant nowValue()
{
    return rtl::Variant::fromDate(rtl::now());
}

// A write transaction that takes SQLite's write lock at its start, so that the reads inside it
// cannot be overtaken by another writer before its own writes.
class WriteTransaction {
public:
    explicit WriteTransaction(ServiceSql& sql) : sql_(sql)
    {
        if (isPg(sql_.database())) {
            sql_.begin();
        } else {
            // A plain BEGIN takes SQLite's write lock only at the first write. Two servers could
            // then both read a record as free before either one wrote.
            sql_.exec(QStringLiteral("BEGIN IMMEDIATE"));
            sqlite_ = true;
        }
        open_ = true;
    }
    // Every early return and exception in the methods below relies on this rollback.
    ~WriteTransaction()
    {
        if (!open_)
            return;
        if (sqlite_) {
            // Run directly, because QSqlQuery::exec reports a failure by its result, while
            // ServiceSql's exec can throw, which a destructor must not do.
            QSqlQuery q(sql_.database());
            q.exec(QStringLiteral("ROLLBACK"));
        } else {
            sql_.rollback();
        }
    }
    void commit()
    {
        open_ = false;
        if (sqlite_)
            sql_.exec(QStringLiteral("COMMIT"));
        else
            sql_.commit();
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

private:
    // A reference: the ServiceSql has to be declared before the transaction, so that it is still
    // alive when the destructor rolls back.
    ServiceSql& sql_;
    bool sqlite_ = false;
    bool open_ = false;
};

// The order must match kRecordColumns and the indexes used in recordOf() and claim(); a new column
// has to be added in all of them.
const std::vector<datacore::DataPacketField>& recordFields()
{
    static const std::vector<datacore::DataPacketField> fields{
        field("RMT_DESE", ftInteger),  field("EST_DESE", ftString),   field("RMT_IPRO", ftInteger),
        field("RMT_IPRU", ftInteger),  field("COD_USUA", ftString),   field("COD_USUE", ftString),
        field("HOR_INIC", ftDateTime), field("HOR_FINA", ftDateTime), field("NRO_SELE", ftInteger),
        field("NRO_APLI", ftInteger),  field("NRO_ERRO", ftInteger),  field("LIS_PRES", ftMemo)};
    return fields;
}

// The loan list can be long, so only whether it exists is read: '1' or null. claim() takes that
// from column 11, and selectedLoans() reads the list itself.
const QString kRecordColumns = QStringLiteral(
    "RMT_DESE, EST_DESE, RMT_IPRO, RMT_IPRU, COD_USUA, COD_USUE, HOR_INIC, HOR_FINA, NRO_SELE, "
    "NRO_APLI, NRO_ERRO, CASE WHEN LIS_PRES IS NULL THEN NULL ELSE '1' END AS LIS_PRES");

// In this format mm is the month and nn the minutes. A null date, such as the end of a running
// record, gives an empty text.
QString whenText(const rtl::Variant& v)
{
    return v.isEmptyOrNull()
               ? QString()
               : rtl::formatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss"), v.toDate());
}

int number(const rtl::Variant& v)
{
    return v.isEmptyOrNull() ? 0 : v.toInt();
}

Record recordOf(const std::vector<rtl::Variant>& r)
{
    Record out;
    out.id = number(r[0]);
    const QString state = r[1].toStringOrEmpty().trimmed();
    // A blank state is taken as running, so that claim() turns the request away instead of paying
    // under a record it cannot read.
    out.state = state.isEmpty() ? State::Running : State(state.at(0).toLatin1());
    out.firstRun = number(r[2]);
    out.lastRun = number(r[3]);
    out.user = r[4].toStringOrEmpty().trimmed();
    out.lastUser = r[5].toStringOrEmpty().trimmed();
    out.started = whenText(r[6]);
    out.ended = whenText(r[7]);
    out.selected = number(r[8]);
    out.applied = number(r[9]);
    out.failed = number(r[10]);
    return out;
}

// Recognised by the message: SQLite's wording, PostgreSQL's wording, or the name BP_DESEM_IDEN in
// a message worded otherwise. claim() retries on this error alone, so a new driver needs its
// wording here.
bool uniqueViolation(const rtl::Exception& e)
{
    const QString m = e.message();
    return m.contains(QLatin1String("UNIQUE constraint failed"), Qt::CaseInsensitive) ||
           m.contains(QLatin1String("duplicate key"), Qt::CaseInsensitive) ||
           m.contains(QLatin1String("BP_DESEM_IDEN"), Qt::CaseInsensitive);
}

// Ascending keys as the distance of each from the one before: a run of consecutive loans is
// "1,1,1,...".
QString encodeLoans(const std::vector<int>& loans)
{
    // Loans 1001, 1002, 1005 become "1001,1,3": the first key is its distance from 0.
    QString out;
    out.reserve(qsizetype(loans.size()) * 3);
    qint64 previous = 0;
    for (int loan : loans) {
        if (!out.isEmpty())
            out += u',';
        // Widened before subtracting, so that the difference cannot overflow an int.
        out += QString::number(qint64(loan) - previous);
        previous = loan;
    }
    return out;
}

// The inverse of encodeLoans(): "1001,1,3" is summed up to 1001, 1002, 1005. An empty text gives
// no loans.
std::vector<int> decodeLoans(const QString& text)
{
    std::vector<int> out;
    qint64 value = 0;
    for (QStringView part : QStringView(text).split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        // Each key depends on all the distances before it, so one unreadable part would shift the
        // rest; the whole list is refused instead.
        value += part.toLongLong(&ok);
        if (!ok)
            throw rtl::EDatabaseError(
                QStringLiteral("La lista de préstamos del desembolso está dañada"));
        out.push_back(int(value));
    }
    return out;
}

// Marks a run's registry row as finished, inside the caller's transaction. Without setCounts, the
// counts the run last wrote stay as they are. The number of rows changed is not checked, so a
// missing registry row does not stop the disbursement record from being closed.
void finishRegistry(ServiceSql& sql, qint16 company, const Runner& runner, int processed,
                    int failed, const QString& step, bool setCounts)
{
    SqlParams p{{QStringLiteral("EMPR"), rtl::Variant::fromSmallint(company)},
                {QStringLiteral("IPRO"), rtl::Variant(runner.run)},
                {QStringLiteral("USUA"), rtl::Variant(runner.user)},
                {QStringLiteral("PROG"), rtl::Variant(runner.program)},
                {QStringLiteral("DESC"), rtl::Variant(step.left(100))},
                {QStringLiteral("HORA"), nowValue()}};
    QString counts;
    // These values are added together with the text that names them, so that the statement has no
    // values without a placeholder.
    if (setCounts) {
        counts = QStringLiteral("NRO_REGI = :REGI, NRO_ERRO = :ERRO, ");
        p.push_back({QStringLiteral("REGI"), rtl::Variant(processed)});
        p.push_back({QStringLiteral("ERRO"), rtl::Variant(failed)});
    }
    sql.exec(QStringLiteral("UPDATE GN_RGPRO SET ") + counts +
                 QStringLiteral("DES_RGPR = :DESC, IND_FINA = 'S', ACT_HORA = :HORA "
                                "WHERE COD_EMPR = :EMPR AND RMT_IPRO = :IPRO "
                                "AND UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:USUA)) "
                                "AND UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PROG))"),
             p);
}

// What a new record holds of its identity and its first run.
SqlParams identityParams(const Identity& identity, const QString& hash, const Runner& runner)
{
    // The date is cut from yyyy-MM-dd by position: "2024-03-15" gives 2024, 3 and 15. An amount of
    // 15002500 units is stored as 1500.25.
    return {{QStringLiteral("EMPR"), rtl::Variant::fromSmallint(identity.company)},
            {QStringLiteral("FECH"),
             rtl::Variant::fromDate(rtl::encodeDate(identity.day.left(4).toInt(),
                                                    identity.day.mid(5, 2).toInt(),
                                                    identity.day.mid(8, 2).toInt()))},
            {QStringLiteral("VALO"), rtl::Variant(double(identity.amountUnits) / 10000.0)},
            {QStringLiteral("SELE"), rtl::Variant(identity.selection)},
            {QStringLiteral("IDEN"), rtl::Variant(hash)},
            {QStringLiteral("IPRO"), rtl::Variant(runner.run)},
            {QStringLiteral("USUA"), rtl::Variant(runner.user)},
            {QStringLiteral("PROG"), rtl::Variant(runner.program)},
            {QStringLiteral("HORA"), nowValue()}};
}

// Inside the caller's transaction.
// The running records that match `which` (a condition on BP_DESEM with its values) ended as
// interrupted with `reason`, each with its last run's registry row.
int endRunning(ServiceSql& sql, const QString& which, const SqlParams& values,
               const QString& reason)
{
    // The records are read first because the registry rows are found by the run, user, program and
    // company they hold.
    static const std::vector<datacore::DataPacketField> fields{field("RMT_DESE", ftInteger),
                                                               field("COD_EMPR", ftSmallint),
                                                               field("RMT_IPRU", ftInteger),
                                                               field("COD_USUE", ftString),
                                                               field("COD_PROG", ftString)};
    const auto running = sql.select(QStringLiteral("SELECT RMT_DESE, COD_EMPR, RMT_IPRU, COD_USUE, "
                                                   "COD_PROG FROM BP_DESEM WHERE EST_DESE = 'P' "
                                                   "AND ") +
                                        which,
                                    values, fields);
    int ended = 0;
    for (const auto& r : running.rows) {
        // The condition is used again in the UPDATE, so its own values go along with the new ones.
        SqlParams p = values;
        p.push_back({QStringLiteral("HORA"), nowValue()});
        p.push_back({QStringLiteral("TEXTO"), rtl::Variant(reason)});
        p.push_back({QStringLiteral("ID"), rtl::Variant(r[0].toInt())});
        // Repeats the state and the condition: between the read and this write the run may have
        // finished or its lease may have been extended, and then it must be left alone. Clearing
        // the token makes later writes by the old owner fail with LeaseLost.
        const int changed =
            sql.exec(QStringLiteral("UPDATE BP_DESEM SET EST_DESE = 'I', HOR_FINA = :HORA, "
                                    "FEC_LEAS = NULL, TOK_LEAS = NULL, DES_RESU = :TEXTO, "
                                    "ACT_HORA = :HORA WHERE RMT_DESE = :ID AND EST_DESE = 'P' "
                                    "AND ") +
                         which,
                     p);
        // Somebody else changed the record first, so its registry row is not touched either.
        if (changed != 1)
            continue;
        ++ended;
        const Runner runner{r[2].toInt(), r[3].toStringOrEmpty(), r[4].toStringOrEmpty()};
        // The real counts are not known here, so the zeros are not written (setCounts is false)
        // and the row keeps its last progress.
        finishRegistry(sql, r[1].toSmallint(), runner, 0, 0, interruptedStep(), false);
    }
    return ended;
}

// Inside the caller's transaction.
int endLapsed(ServiceSql& sql)
{
    // A record without a lease has a null FEC_LEAS, which never compares as smaller.
    return endRunning(sql, QStringLiteral("FEC_LEAS < ") + databaseNow(isPg(sql.database())), {},
                      kInterrupted);
}

// The leases this process holds, by their tokens.
std::mutex heldMutex;
// Every use must hold heldMutex. Being a local static, the set is created at its first use.
std::set<QString>& held()
{
    static std::set<QString> tokens;
    return tokens;
}

} // namespace

int leaseSeconds()
{
    return lease.load();
}

// At least one second: with 0 or less, a lease would have lapsed as soon as it was written. Leases
// already written keep their end.
void setLeaseSeconds(int seconds)
{
    lease.store(std::max(1, seconds));
}

// On SQLite this is compared with stored leases as text, so its format must stay the same as in
// leaseUntil().
QString databaseNow(bool pg)
{
    return pg ? QStringLiteral("CAST(clock_timestamp() AS timestamp)")
              : QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now')");
}

QString leaseLostText(int id)
{
    return QStringLiteral("El desembolso %1 fue dado por interrumpido mientras se ejecutaba (su "
                          "servidor dejó de renovar la reserva); los préstamos ya aplicados "
                          "quedan, el resto se aplica al ejecutarlo de nuevo")
        .arg(id);
}

Ledger::Ledger(QSqlDatabase db) : db_(std::move(db)) {}

// Finds or makes the record for an identity and decides what the run may do with it. A new
// identity is Started and an interrupted one is Resumed; a finished one is Completed and a live
// one is Running. Only Started and Resumed commit and hold the lease. The other outcomes return
// without a commit, so whatever endLapsed() did in that call is rolled back and left for a later
// one.
Claim Ledger::claim(const Identity& identity, const Runner& runner)
{
    const bool pg = isPg(db_);
    const QString hash = identity.hash();
    // At most four tries, numbered 0 to 3. Each opens its own transaction, and the failed one has
    // been rolled back by the time the exception is caught.
    for (int attempt = 0;; ++attempt) {
        ServiceSql sql(db_);
        try {
            WriteTransaction tx(sql);
            // First, so that a disbursement whose server died is already marked interrupted when
            // it is looked up below, and this same call can resume it.
            endLapsed(sql);
            Claim claim;
            // Another live disbursement under this run number (another server, the same file).
            const auto busy = sql.select(
                QStringLiteral("SELECT ") + kRecordColumns +
                    QStringLiteral(" FROM BP_DESEM WHERE COD_EMPR = :EMPR AND RMT_IPRU = :IPRO "
                                   "AND EST_DESE = 'P'"),
                {{QStringLiteral("EMPR"), rtl::Variant::fromSmallint(identity.company)},
                 {QStringLiteral("IPRO"), rtl::Variant(runner.run)}},
                recordFields());
            if (!busy.rows.empty()) {
                claim.kind = Claim::Running;
                claim.record = recordOf(busy.rows[0]);
                return claim;
            }
            // Refused records carry the same hash as the original and must not be taken for it.
            // Leaving out state X lets a reversed disbursement be made again as a new one.
            const auto found = sql.select(
                QStringLiteral("SELECT ") + kRecordColumns +
                    QStringLiteral(" FROM BP_DESEM WHERE COD_EMPR = :EMPR AND HAS_IDEN = :IDEN "
                                   "AND EST_DESE NOT IN ('R', 'X')"),
                {{QStringLiteral("EMPR"), rtl::Variant::fromSmallint(identity.company)},
                 {QStringLiteral("IDEN"), rtl::Variant(hash)}},
                recordFields());
            // New for each claim: a former holder of the record cannot write to it with its old
            // token.
            claim.token = QUuid::createUuid().toString(QUuid::Id128);
            // The values for taking over an interrupted record; a new one gets its own set through
            // identityParams().
            const SqlParams lease{{QStringLiteral("TOKEN"), rtl::Variant(claim.token)},
                                  {QStringLiteral("LEASE"), leaseValue(pg)},
                                  {QStringLiteral("IPRO"), rtl::Variant(runner.run)},
                                  {QStringLiteral("USUA"), rtl::Variant(runner.user)},
                                  {QStringLiteral("HORA"), nowValue()}};
            if (found.rows.empty()) {
                // RMT_IPRO and RMT_IPRU both start as this run. A resume replaces only RMT_IPRU
                // and COD_USUE, so the record keeps its first run and user beside the last ones.
                SqlParams p = identityParams(identity, hash, runner);
                p.push_back({QStringLiteral("TOKEN"), rtl::Variant(claim.token)});
                p.push_back({QStringLiteral("LEASE"), leaseValue(pg)});
                static const std::vector<datacore::DataPacketField> idField{
                    field("RMT_DESE", ftInteger)};
                const auto made = sql.select(
                    QStringLiteral("INSERT INTO BP_DESEM (COD_EMPR, FEC_PROC, VAL_DESE, TXT_SELE, "
                                   "HAS_IDEN, RMT_IPRO, RMT_IPRU, COD_USUA, COD_USUE, COD_PROG, "
                                   "HOR_INIC, EST_DESE, FEC_LEAS, TOK_LEAS, ACT_USUA, ACT_HORA, "
                                   "ACT_ESTA) VALUES (:EMPR, :FECH, :VALO, :SELE, :IDEN, :IPRO, "
                                   ":IPRO, :USUA, :USUA, :PROG, :HORA, 'P', ") +
                        leaseUntil(pg) +
                        QStringLiteral(", :TOKEN, :USUA, :HORA, 'A') RETURNING RMT_DESE"),
                    p, idField);
                // Only the id, the runs and the users are filled in; callers of a Started claim
                // cannot count on the other fields.
                claim.kind = Claim::Started;
                claim.record.id = made.rows.at(0).at(0).toInt();
                claim.record.firstRun = claim.record.lastRun = runner.run;
                claim.record.user = claim.record.lastUser = runner.user.trimmed();
                tx.commit();
                return claim;
            }
            claim.record = recordOf(found.rows[0]);
            // False when the earlier run died before recording its selection; the loans are then
            // selected again.
            claim.listRecorded = !found.rows[0][11].isEmptyOrNull();
            switch (claim.record.state) {
            case State::Done:
            // Runs that ended with failed loans count as applied too, so asking for them again
            // does not retry those loans.
            case State::DoneWithErrors:
                claim.kind = Claim::Completed;
                return claim;
            case State::Interrupted: {
                SqlParams p = lease;
                p.push_back({QStringLiteral("ID"), rtl::Variant(claim.record.id)});
                // Still requires state I: on PostgreSQL two servers may both have read the record
                // as interrupted, and only the first update matches.
                const int taken = sql.exec(
                    QStringLiteral("UPDATE BP_DESEM SET EST_DESE = 'P', FEC_LEAS = ") +
                        leaseUntil(pg) +
                        QStringLiteral(", TOK_LEAS = :TOKEN, RMT_IPRU = :IPRO, COD_USUE = :USUA, "
                                       "HOR_FINA = NULL, DES_RESU = NULL, ACT_USUA = :USUA, "
                                       "ACT_HORA = :HORA WHERE RMT_DESE = :ID "
                                       "AND EST_DESE = 'I'"),
                    p);
                // The other server won. The record returned is the one read before that, so it
                // still names the earlier run.
                if (taken != 1) {
                    claim.kind = Claim::Running;
                    return claim;
                }
                // claim.record keeps the values read before the update, so lastRun is the
                // interrupted run, which the resume note quotes.
                claim.kind = Claim::Resumed;
                tx.commit();
                return claim;
            }
            // Covers the running state and any state not listed above: what is not known to be
            // free is not run.
            default:
                claim.kind = Claim::Running;
                return claim;
            }
        } catch (const rtl::Exception& e) {
            // Two servers making the same new identity at once: the database let one in; the
            // other sees it on its next look.
            if (attempt < 3 && uniqueViolation(e))
                continue;
            // Any other error, or a fourth duplicate, goes to the caller.
            throw;
        }
    }
}

// A plain look with the same rule as claim(), but it ends nothing: a run whose server died still
// shows as running until a claim or the maintenance ends it.
std::optional<Record> Ledger::find(const Identity& identity)
{
    ServiceSql sql(db_);
    const auto found =
        sql.select(QStringLiteral("SELECT ") + kRecordColumns +
                       QStringLiteral(" FROM BP_DESEM WHERE COD_EMPR = :EMPR AND HAS_IDEN = :IDEN "
                                      "AND EST_DESE NOT IN ('R', 'X')"),
                   {{QStringLiteral("EMPR"), rtl::Variant::fromSmallint(identity.company)},
                    {QStringLiteral("IDEN"), rtl::Variant(identity.hash())}},
                   recordFields());
    if (found.rows.empty())
        return std::nullopt;
    return recordOf(found.rows[0]);
}

// Records a run that was turned away, in state R with RMT_DORI pointing to the original. It is
// born finished, with equal start and end hours and no lease, and returns the new record's id.
int Ledger::recordRefusal(const Identity& identity, const Runner& runner, int original,
                          const QString& text)
{
    ServiceSql sql(db_);
    WriteTransaction tx(sql);
    static const std::vector<datacore::DataPacketField> idField{field("RMT_DESE", ftInteger)};
    const auto made = sql.select(
        QStringLiteral("INSERT INTO BP_DESEM (COD_EMPR, FEC_PROC, VAL_DESE, TXT_SELE, HAS_IDEN, "
                       "RMT_IPRO, RMT_IPRU, COD_USUA, COD_USUE, COD_PROG, HOR_INIC, HOR_FINA, "
                       "EST_DESE, RMT_DORI, DES_RESU, ACT_USUA, ACT_HORA, ACT_ESTA) "
                       "VALUES (:EMPR, :FECH, :VALO, :SELE, :IDEN, :IPRO, :IPRO, :USUA, :USUA, "
                       ":PROG, :HORA, :HORA, 'R', :DORI, :TEXTO, :USUA, :HORA, 'A') "
                       "RETURNING RMT_DESE"),
        [&] {
            // The same hash as the original's. That is possible because the lookups by identity
            // leave out state R.
            SqlParams p = identityParams(identity, identity.hash(), runner);
            p.push_back({QStringLiteral("DORI"), rtl::Variant(original)});
            p.push_back({QStringLiteral("TEXTO"), rtl::Variant(text.left(1024))});
            return p;
        }(),
        idField);
    tx.commit();
    return made.rows.at(0).at(0).toInt();
}

// Stores the selection and renews the lease in the same update, since selecting may have used up
// part of it. The loans are expected in ascending order, as workOf() needs them on a resume.
void Ledger::recordSelection(int id, const QString& token, const std::vector<int>& loans)
{
    const bool pg = isPg(db_);
    ServiceSql sql(db_);
    WriteTransaction tx(sql);
    const int changed = sql.exec(
        QStringLiteral("UPDATE BP_DESEM SET LIS_PRES = :LISTA, NRO_SELE = :NUM, FEC_LEAS = ") +
            leaseUntil(pg) +
            QStringLiteral(" WHERE RMT_DESE = :ID AND TOK_LEAS = :TOKEN AND EST_DESE = 'P'"),
        {{QStringLiteral("LISTA"), rtl::Variant(encodeLoans(loans))},
         {QStringLiteral("NUM"), rtl::Variant(int(loans.size()))},
         {QStringLiteral("LEASE"), leaseValue(pg)},
         {QStringLiteral("ID"), rtl::Variant(id)},
         {QStringLiteral("TOKEN"), rtl::Variant(token)}});
    // The lease lapsed and the run was ended, or another server took it over. The throw rolls
    // back, and since this comes before the payments, nothing has been applied by this run.
    if (changed != 1)
        throw LeaseLost(leaseLostText(id));
    tx.commit();
}

// The keys come back in the order recorded. A missing record gives an empty list, not an error.
std::vector<int> Ledger::selectedLoans(int id)
{
    ServiceSql sql(db_);
    static const std::vector<datacore::DataPacketField> fields{field("LIS_PRES", ftMemo)};
    const auto p = sql.select(QStringLiteral("SELECT LIS_PRES FROM BP_DESEM WHERE RMT_DESE = :ID"),
                              {{QStringLiteral("ID"), rtl::Variant(id)}}, fields);
    if (p.rows.empty())
        return {};
    return decodeLoans(p.rows[0][0].toStringOrEmpty());
}

// Loans with a movement in state V under this disbursement, whichever run made it. The ORDER BY is
// needed: workOf() subtracts this list with std::set_difference.
std::vector<int> Ledger::paidLoans(int id)
{
    ServiceSql sql(db_);
    static const std::vector<datacore::DataPacketField> fields{field("RMT_PRES", ftInteger)};
    const auto p = sql.select(QStringLiteral("SELECT RMT_PRES FROM BP_MVDES WHERE RMT_DESE = :ID "
                                             "AND EST_MOVI = 'V' ORDER BY RMT_PRES"),
                              {{QStringLiteral("ID"), rtl::Variant(id)}}, fields);
    std::vector<int> out;
    out.reserve(p.rows.size());
    for (const auto& r : p.rows)
        out.push_back(r[0].toInt());
    return out;
}

// Closes a run: its record, the reversed original if there is one, and the registry row change
// together or not at all. Clearing the token and the lease means that a second call for the same
// run throws LeaseLost.
void Ledger::finish(int id, const QString& token, State state, int applied, int failed,
                    const QString& text, const Runner& runner, qint16 company, int processed,
                    const QString& step, int reversed)
{
    ServiceSql sql(db_);
    WriteTransaction tx(sql);
    // Taken once, so that the record's end hour and the change hours of both disbursement records
    // agree.
    const rtl::Variant now = nowValue();
    const int changed = sql.exec(
        QStringLiteral("UPDATE BP_DESEM SET EST_DESE = :ESTA, HOR_FINA = :HORA, NRO_APLI = :APLI, "
                       "NRO_ERRO = :ERRO, DES_RESU = :TEXTO, FEC_LEAS = NULL, TOK_LEAS = NULL, "
                       "ACT_HORA = :HORA WHERE RMT_DESE = :ID AND TOK_LEAS = :TOKEN "
                       "AND EST_DESE = 'P'"),
        {{QStringLiteral("ESTA"), rtl::Variant(QString(QChar::fromLatin1(char(state))))},
         {QStringLiteral("HORA"), now},
         {QStringLiteral("APLI"), rtl::Variant(applied)},
         {QStringLiteral("ERRO"), rtl::Variant(failed)},
         {QStringLiteral("TEXTO"),
          text.isEmpty() ? rtl::Variant::null() : rtl::Variant(text.left(1024))},
         {QStringLiteral("ID"), rtl::Variant(id)},
         {QStringLiteral("TOKEN"), rtl::Variant(token)}});
    // Must come before the other updates: a run that lost its lease may be continuing elsewhere,
    // and its original and registry row are no longer this caller's to close.
    if (changed != 1)
        throw LeaseLost(leaseLostText(id));
    // The id of the original when a reversal is being closed, 0 otherwise. State X takes the
    // original out of claim()'s lookup, so the same disbursement can be run anew. X is also
    // accepted as a starting state, so a repeated reversal does no harm.
    if (reversed > 0)
        sql.exec(QStringLiteral("UPDATE BP_DESEM SET EST_DESE = 'X', ACT_HORA = :HORA "
                                "WHERE RMT_DESE = :ID AND EST_DESE IN ('T', 'E', 'I', 'X')"),
                 {{QStringLiteral("HORA"), now}, {QStringLiteral("ID"), rtl::Variant(reversed)}});
    finishRegistry(sql, company, runner, processed, failed, step, true);
    tx.commit();
}

// Opens a reversal of a disbursement as a record of its own, of type V. The original must exist in
// the company, and must not be a reversal, running or refused; each case has its text. Unlike
// claim() it does not retry, since its identity is random and not shared with another request.
ReversalClaim Ledger::claimReversal(qint16 company, int original, const Runner& runner)
{
    const bool pg = isPg(db_);
    ServiceSql sql(db_);
    WriteTransaction tx(sql);
    // An original whose server died becomes interrupted here, and so can be reversed in this same
    // call.
    endLapsed(sql);
    ReversalClaim out;
    static const std::vector<datacore::DataPacketField> fields{
        field("EST_DESE", ftString), field("TIP_DESE", ftString), field("FEC_PROC", ftDateTime),
        field("VAL_DESE", ftFloat),  field("TXT_SELE", ftMemo),   field("HAS_IDEN", ftString),
        field("RMT_IPRU", ftInteger)};
    // Locked on PostgreSQL, so that two reversals of one disbursement take turns here.
    const auto found = sql.select(
        QStringLiteral("SELECT EST_DESE, TIP_DESE, FEC_PROC, VAL_DESE, TXT_SELE, HAS_IDEN, "
                       "RMT_IPRU FROM BP_DESEM WHERE RMT_DESE = :ID AND COD_EMPR = :EMPR") +
            (pg ? QStringLiteral(" FOR UPDATE") : QString()),
        {{QStringLiteral("ID"), rtl::Variant(original)},
         {QStringLiteral("EMPR"), rtl::Variant::fromSmallint(company)}},
        fields);
    // The query also asks for the company, so another company's disbursement is answered as not
    // existing.
    if (found.rows.empty()) {
        out.kind = ReversalClaim::Refused;
        out.text = QStringLiteral("El desembolso %1 no existe en la empresa %2")
                       .arg(original)
                       .arg(company);
        return out;
    }
    const auto& o = found.rows[0];
    const QString state = o[0].toStringOrEmpty().trimmed();
    // Filled in before the remaining checks, so the caller has the day and the amount even when
    // the reversal is refused.
    out.day = rtl::formatDateTime(QStringLiteral("yyyy-mm-dd"), o[2].toDate());
    out.processDate = o[2].toDate();
    out.amount = o[3].toDouble();
    if (o[1].toStringOrEmpty().trimmed() == QLatin1String("V")) {
        out.kind = ReversalClaim::Refused;
        out.text = QStringLiteral("El desembolso %1 es una reversión; una reversión no se reversa")
                       .arg(original);
        return out;
    }
    // A running original could still pay loans after the reversal had read what there is to undo.
    if (state == QLatin1String("P")) {
        out.kind = ReversalClaim::Refused;
        out.text = QStringLiteral("El desembolso %1 está en ejecución (proceso %2); se puede "
                                  "reversar cuando termine")
                       .arg(original)
                       .arg(number(o[6]));
        return out;
    }
    if (state == QLatin1String("R")) {
        out.kind = ReversalClaim::Refused;
        out.text = QStringLiteral("El desembolso %1 fue rechazado y no aplicó ningún préstamo; no "
                                  "hay nada que reversar")
                       .arg(original);
        return out;
    }
    // Two reasons to wait: this run number is already working on something, or another reversal of
    // the same original is live. The lock taken above keeps the second answer true until the
    // insert.
    const auto busy = sql.select(
        QStringLiteral("SELECT ") + kRecordColumns +
            QStringLiteral(" FROM BP_DESEM WHERE EST_DESE = 'P' AND ((COD_EMPR = :EMPR AND "
                           "RMT_IPRU = :IPRO) OR (TIP_DESE = 'V' AND RMT_DORI = :ID))"),
        {{QStringLiteral("EMPR"), rtl::Variant::fromSmallint(company)},
         {QStringLiteral("IPRO"), rtl::Variant(runner.run)},
         {QStringLiteral("ID"), rtl::Variant(original)}},
        recordFields());
    if (!busy.rows.empty()) {
        out.kind = ReversalClaim::Running;
        out.record = recordOf(busy.rows[0]);
        return out;
    }
    out.token = QUuid::createUuid().toString(QUuid::Id128);
    // The date, amount and selection are copied from the original's row. The identity is "V" and
    // 31 hexadecimal digits: 32 characters like a real hash, but V is not a hexadecimal digit, so
    // it can never equal one.
    static const std::vector<datacore::DataPacketField> idField{field("RMT_DESE", ftInteger)};
    // Its own identity (HAS_IDEN): a reversal is never the disbursement of a run.
    const auto made = sql.select(
        QStringLiteral("INSERT INTO BP_DESEM (COD_EMPR, FEC_PROC, VAL_DESE, TXT_SELE, HAS_IDEN, "
                       "RMT_IPRO, RMT_IPRU, COD_USUA, COD_USUE, COD_PROG, HOR_INIC, EST_DESE, "
                       "TIP_DESE, RMT_DORI, FEC_LEAS, TOK_LEAS, ACT_USUA, ACT_HORA, ACT_ESTA) "
                       "VALUES (:EMPR, :FECH, :VALO, :SELE, :IDEN, :IPRO, :IPRO, :USUA, :USUA, "
                       ":PROG, :HORA, 'P', 'V', :DORI, ") +
            leaseUntil(pg) + QStringLiteral(", :TOKEN, :USUA, :HORA, 'A') RETURNING RMT_DESE"),
        {{QStringLiteral("EMPR"), rtl::Variant::fromSmallint(company)},
         {QStringLiteral("FECH"), o[2]},
         {QStringLiteral("VALO"), o[3]},
         {QStringLiteral("SELE"), o[4]},
         {QStringLiteral("IDEN"),
          rtl::Variant(QStringLiteral("V") + QUuid::createUuid().toString(QUuid::Id128).left(31))},
         {QStringLiteral("IPRO"), rtl::Variant(runner.run)},
         {QStringLiteral("USUA"), rtl::Variant(runner.user)},
         {QStringLiteral("PROG"), rtl::Variant(runner.program)},
         {QStringLiteral("HORA"), nowValue()},
         {QStringLiteral("DORI"), rtl::Variant(original)},
         {QStringLiteral("LEASE"), leaseValue(pg)},
         {QStringLiteral("TOKEN"), rtl::Variant(out.token)}},
        idField);
    // The original is not changed yet. It becomes reversed only when finish() is given its id, so
    // an interrupted reversal leaves its state as it was.
    out.kind = ReversalClaim::Started;
    out.record.id = made.rows.at(0).at(0).toInt();
    out.record.firstRun = out.record.lastRun = runner.run;
    out.record.user = out.record.lastUser = runner.user.trimmed();
    tx.commit();
    return out;
}

// Notes in memory that this process holds the token, so that endOwnRuns() can find its record. The
// database is not touched.
void holdLease(const QString& token)
{
    std::lock_guard lock(heldMutex);
    held().insert(token);
}

// A token that is not in the set is ignored, so releasing twice does no harm.
void releaseLease(const QString& token)
{
    std::lock_guard lock(heldMutex);
    held().erase(token);
}

// Ends as interrupted the live runs of this process, so that another server can resume them
// without waiting for their leases to lapse. A run still working then finds its token gone, and
// its next write through the ledger throws LeaseLost.
int endOwnRuns(QSqlDatabase db)
{
    std::set<QString> tokens;
    {
        // Copied under the lock and used outside it, so that threads taking or releasing a lease
        // do not wait for the database.
        std::lock_guard lock(heldMutex);
        tokens = held();
    }
    if (tokens.empty())
        return 0;
    ServiceSql sql(db);
    WriteTransaction tx(sql);
    int ended = 0;
    // A run that finished after the copy was made has no record in state P with its token, and
    // adds 0.
    for (const QString& token : tokens)
        ended += endRunning(sql, QStringLiteral("TOK_LEAS = :TOKEN"),
                            {{QStringLiteral("TOKEN"), rtl::Variant(token)}},
                            QStringLiteral("Proceso interrumpido: el servidor se detuvo antes de "
                                           "terminarlo"));
    // One commit for all of them: if ending one run throws, none is ended.
    tx.commit();
    return ended;
}

// Called as periodic maintenance; returns how many runs it ended.
int endLapsedRuns(QSqlDatabase db)
{
    ServiceSql sql(db);
    // A look first: the write lock only when there is something to end.
    static const std::vector<datacore::DataPacketField> fields{field("RMT_DESE", ftInteger)};
    if (sql.select(QStringLiteral("SELECT RMT_DESE FROM BP_DESEM WHERE EST_DESE = 'P' AND "
                                  "FEC_LEAS < ") +
                       databaseNow(isPg(db)),
                   {}, fields)
            .rows.empty())
        return 0;
    WriteTransaction tx(sql);
    // Looks again inside the transaction, so a run that finished or was ended by another server
    // since the first look is not counted. The result may then be 0.
    const int ended = endLapsed(sql);
    tx.commit();
    return ended;
}

} // namespace appserver::process
