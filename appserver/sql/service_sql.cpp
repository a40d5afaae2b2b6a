/*
 * Runs SQL on one connection with values bound by name and turns failures into
 * rtl::EDatabaseError. exec() and select() both go through run(), which traces the statement,
 * takes a kept query or prepares its own, binds and executes; they then call finish() on the query
 * it returns. Failures in these go through fail(), which ends an open transaction before it
 * raises. The trace and the failure count are shared by the whole process, the first under a mutex
 * and the second as an atomic.
 */
#include "appserver/sql/service_sql.h"

#include <atomic>

#include <QSqlError>
#include <QSqlRecord>

#include "appserver/sql/statement_cache.h"
#include "datacore/sqlvalues.h"
#include "rtl/errors.h"

namespace appserver {

namespace {

std::mutex traceMutex;
// Relaxed order is enough: the count stands alone and no other data is published through it.
std::atomic<std::uint64_t> failures{0};
datacore::SqlTrace& trace()
{
    static datacore::SqlTrace t;
    return t;
}

[[noreturn]] void raise(const QSqlError& error)
{
    QString text = error.databaseText();
    if (text.isEmpty())
        text = error.driverText();
    raiseDatabaseError(text);
}

} // namespace

void raiseDatabaseError(const QString& text)
{
    failures.fetch_add(1, std::memory_order_relaxed);
    throw rtl::EDatabaseError(text);
}

std::uint64_t failedStatements()
{
    return failures.load(std::memory_order_relaxed);
}

void traceStatement(const QString& sql, const SqlParams& params)
{
    datacore::TracedStatement traced{sql, {}};
    for (const auto& p : params)
        traced.params.emplace_back(p.name, p.value);
    // The copy of the parameters is built before the lock is taken, so other threads wait only
    // while the record is added.
    std::lock_guard lock(traceMutex);
    trace().record(std::move(traced));
}

QVariant toSqlValue(const rtl::Variant& value, const QSqlDatabase& db)
{
    using datacore::sqlvalues::Dialect;
    const QString driver = db.driverName();
    // A driver that is neither SQLite nor PostgreSQL gets the ODBC forms.
    const Dialect dialect = driver == QLatin1String("QSQLITE") ? Dialect::SQLite
                            : driver == QLatin1String("QPSQL") ? Dialect::PG
                                                               : Dialect::ODBC;
    return datacore::sqlvalues::toBind(value, ftUnknown, dialect);
}

rtl::Variant fromSqlValue(const QVariant& value, TFieldType type)
{
    return datacore::sqlvalues::fromDriver(value, type);
}

QSqlQuery& ServiceSql::run(const QString& sql, const SqlParams& params)
{
    traceStatement(sql, params);
    // Prepared once per connection; a marker the last call bound and this one does not is
    // Null again, as on a fresh statement.
    QSqlError error;
    KeptStatement* kept = keptQuery(db_, sql, error);
    if (error.isValid())
        fail(error);
    QSqlQuery* q = nullptr;
    if (kept) {
        q = &kept->query;
        QStringList names;
        for (const auto& p : params)
            names << p.name;
        // A kept query still holds the values of its last call. If that call bound a and b and
        // this one binds only a, then b is set to null here.
        for (const QString& n : kept->boundNames)
            if (!names.contains(n))
                q->bindValue(QLatin1Char(':') + n, QVariant());
        kept->boundNames = std::move(names);
    } else {
        // Replaces the query of the previous call, so a reference that run() returned earlier on
        // this path is no longer valid.
        own_.emplace(db_);
        own_->setForwardOnly(true);
        if (!own_->prepare(sql))
            fail(own_->lastError());
        q = &*own_;
    }
    for (const auto& p : params)
        q->bindValue(QLatin1Char(':') + p.name, toSqlValue(p.value, db_));
    if (!q->exec())
        fail(q->lastError());
    return *q;
}

// A failed statement spoils the transaction on PostgreSQL: roll back before the statement is
// released, so that its clean-up runs outside the aborted transaction.
void ServiceSql::fail(const QSqlError& error)
{
    if (inTransaction_)
        rollback();
    raise(error);
}

int ServiceSql::exec(const QString& sql, const SqlParams& params)
{
    QSqlQuery& q = run(sql, params);
    const int rows = q.numRowsAffected();
    // The count is read before finish(), which ends the result and frees the kept query for its
    // next use.
    q.finish();
    return rows;
}

datacore::DataPacket ServiceSql::select(const QString& sql, const SqlParams& params,
                                        const std::vector<datacore::DataPacketField>& fields)
{
    QSqlQuery& q = run(sql, params);
    datacore::DataPacket packet;
    packet.fields = fields;
    const QSqlRecord rec = q.record();
    std::vector<int> columns;
    for (const auto& f : fields)
        columns.push_back(rec.indexOf(f.name));
    while (q.next()) {
        std::vector<rtl::Variant> row;
        row.reserve(fields.size());
        for (size_t i = 0; i < fields.size(); ++i)
            row.push_back(columns[i] < 0 ? rtl::Variant::null()
                                         : fromSqlValue(q.value(columns[i]), fields[i].type));
        packet.rows.push_back(std::move(row));
    }
    if (q.lastError().isValid())
        fail(q.lastError());
    q.finish();
    return packet;
}

void ServiceSql::begin()
{
    if (!db_.transaction())
        raise(db_.lastError());
    // Set only once the database has accepted the transaction, so a failed begin leaves nothing to
    // roll back.
    inTransaction_ = true;
}

void ServiceSql::commit()
{
    // Cleared before the commit is tried: if it fails, the rollback below is the only one, and
    // that of SqlTransaction's destructor does nothing.
    inTransaction_ = false;
    if (!db_.commit()) {
        // Copied first, because the rollback can overwrite the connection's last error.
        const QSqlError error = db_.lastError();
        db_.rollback();
        raise(error);
    }
}

void ServiceSql::rollback()
{
    // Makes a second call harmless. After fail() has rolled back, the exception unwinds through
    // SqlTransaction, whose destructor calls this again.
    if (!inTransaction_)
        return;
    inTransaction_ = false;
    db_.rollback();
}

SqlTransaction::~SqlTransaction()
{
    if (!done_)
        sql_.rollback();
}

void SqlTransaction::commit()
{
    sql_.commit();
    done_ = true;
}

std::vector<datacore::TracedStatement> serviceTrace()
{
    std::lock_guard lock(traceMutex);
    // The statements are copied while the lock is held, so the caller can read its list while
    // other threads go on recording.
    const auto& items = trace().statements();
    return {items.begin(), items.end()};
}

void clearServiceTrace()
{
    std::lock_guard lock(traceMutex);
    trace().clear();
}

} // namespace appserver
