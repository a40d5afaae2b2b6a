/*
 * Keeps prepared statements by connection name and then by SQL text, so that a repeated text is
 * not prepared again. A connection takes part only after keepStatements(); before that both
 * lookups return nullptr without an error and the caller has to prepare its own. The cache belongs
 * to the thread and therefore needs no lock, but keeping, looking up and dropping must all happen
 * on the thread that uses the connection.
 */
#include "appserver/sql/statement_cache.h"

#include <map>
#include <memory>
#include <unordered_map>

#include <QSqlDriver>

#include <sqlite3.h>

namespace appserver {

namespace {

// A bound keeps a server whose statements vary (selections) from holding an ever-growing set.
constexpr size_t kMaxStatements = 128;

// Trivially destructible, so still readable while the thread's other objects are destroyed.
thread_local bool cacheGone = false;

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using SqliteStmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// What one connection keeps: Qt's queries and SQLite's own statements.
struct ConnectionStatements {
    std::unordered_map<QString, KeptStatement> queries;
    std::unordered_map<QString, SqliteStmt> sqlite;
};

struct ThreadCache {
    std::map<QString, ConnectionStatements> byConnection;
    // A destructor's body runs before the members are destroyed, so the flag is already set while
    // the kept statements are being released.
    ~ThreadCache() { cacheGone = true; }
};

ThreadCache* threadCache()
{
    if (cacheGone)
        return nullptr;
    thread_local ThreadCache cache;
    return &cache;
}

} // namespace

void keepStatements(const QString& connectionName)
{
    // Indexing creates an empty entry when there is none and leaves an existing one, with its
    // statements, as it is.
    if (ThreadCache* c = threadCache())
        c->byConnection[connectionName];
}

void dropStatements(const QString& connectionName)
{
    if (ThreadCache* c = threadCache())
        c->byConnection.erase(connectionName);
}

KeptStatement* keptQuery(const QSqlDatabase& db, const QString& sql, QSqlError& error)
{
    error = QSqlError();
    ThreadCache* c = threadCache();
    if (!c)
        return nullptr;
    const auto conn = c->byConnection.find(db.connectionName());
    if (conn == c->byConnection.end())
        return nullptr;
    auto& statements = conn->second.queries;
    if (const auto it = statements.find(sql); it != statements.end())
        return &it->second;
    // At 128 kept texts a new one empties the whole set instead of pushing out a single entry.
    // Pointers handed out earlier for this connection die with it, which is why a caller must be
    // done with its statement before the next lookup.
    if (statements.size() >= kMaxStatements)
        statements.clear();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        error = q.lastError();
        return nullptr;
    }
    // The map's elements do not move when it grows, so the pointer holds until the set is cleared
    // or the connection is dropped.
    return &statements.emplace(sql, KeptStatement{std::move(q), {}}).first->second;
}

sqlite3_stmt* keptSqliteStatement(const QSqlDatabase& db, const QString& sql, QString& error)
{
    error.clear();
    ThreadCache* c = threadCache();
    if (!c)
        return nullptr;
    const auto conn = c->byConnection.find(db.connectionName());
    if (conn == c->byConnection.end())
        return nullptr;
    const QVariant h = db.driver()->handle();
    // The handle is a QVariant of a driver-specific type; its name is compared before the cast
    // because another driver would hold a different pointer there.
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    sqlite3* handle = *static_cast<sqlite3* const*>(h.data());
    if (!handle)
        return nullptr;
    auto& statements = conn->second.sqlite;
    if (const auto it = statements.find(sql); it != statements.end()) {
        // The reset ends a run that was left halfway. It does not touch bound values, so these are
        // cleared separately.
        sqlite3_reset(it->second.get());
        sqlite3_clear_bindings(it->second.get());
        return it->second.get();
    }
    if (statements.size() >= kMaxStatements)
        statements.clear();
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* st = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long and used many
    // times.
    if (sqlite3_prepare_v3(handle, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT,
                           &st, nullptr) != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(handle));
        sqlite3_finalize(st);
        return nullptr;
    }
    return statements.emplace(sql, SqliteStmt(st)).first->second.get();
}

} // namespace appserver
