#pragma once

#include <atomic>

#include <QSqlDatabase>
#include <QString>

namespace appserver {

// The server's database as given on the command line: a SQLite file (a path, "sqlite:PATH"
// or "sqlite:///ABSOLUTE/PATH") or a PostgreSQL URL "postgres://[user[:password]@][host][:port]/
// [db]" whose missing parts libpq takes from its PG* variables (the password is better left to
// PGPASSWORD or ~/.pgpass). Any other "scheme:" and any "key=value;" text is refused.
struct DatabaseUrl {
    QString kind; // "SQLite" or "PG"
    QString path; // SQLite file
    QString host;
    int port = 0; // 0: not given
    QString user;
    QString password;
    QString database;

    // Raises UsageError ("URL de base de datos no válida: ...") on a text it does not take.
    static DatabaseUrl parse(const QString& text);
    // For logs: never shows the password.
    QString display() const;
};

// The connections of the server: one per worker thread, opened on first use and closed when
// the thread ends, so that concurrent calls never share a connection.
class Database {
public:
    explicit Database(DatabaseUrl url);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const DatabaseUrl& url() const { return url_; }
    const QString& kind() const { return url_.kind; }

    // The calling thread's connection (opened now if needed). Raises rtl::EDatabaseError.
    QSqlDatabase threadConnection() const;

    // Creates the schema when the database has none yet; true when it did (the caller then
    // seeds the demo data).
    bool ensureSchema() const;

private:
    QSqlDatabase open(const QString& connectionName) const;
    DatabaseUrl url_;
    quint64 id_;
    static std::atomic<quint64> nextId_;
};

} // namespace appserver
