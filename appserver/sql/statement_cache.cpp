#include "appserver/sql/statement_cache.h"

#include <map>
#include <unordered_map>

namespace appserver {

namespace {

// A bound keeps a server whose statements vary (selections) from holding an ever-growing set.
constexpr size_t kMaxStatements = 128;

// Trivially destructible, so still readable while the thread's other objects are destroyed.
thread_local bool cacheGone = false;

struct ThreadCache {
    std::map<QString, std::unordered_map<QString, KeptStatement>> byConnection;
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
    auto& statements = conn->second;
    if (const auto it = statements.find(sql); it != statements.end())
        return &it->second;
    if (statements.size() >= kMaxStatements)
        statements.clear();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        error = q.lastError();
        return nullptr;
    }
    return &statements.emplace(sql, KeptStatement{std::move(q), {}}).first->second;
}

} // namespace appserver
