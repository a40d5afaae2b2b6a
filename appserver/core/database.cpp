#include "appserver/core/database.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

#include <libpq-fe.h>
#include <sqlite3.h>

#include "appserver/core/metrics.h"
#include "appserver/sql/statement_cache.h"
#include "datacore/sqlitesetup.h"

#include "rtl/errors.h"
#include "schema/schema.h"

namespace appserver {

std::atomic<quint64> Database::nextId_{1};

namespace {

[[noreturn]] void dbFail(const QString& message)
{
    throw rtl::EDatabaseError(message);
}

// Connection names this thread opened, removed from Qt's registry when the thread ends (after
// the statements kept on them).
struct ThreadConnections {
    std::map<quint64, QString> names; // Database id -> connection name
    ~ThreadConnections()
    {
        for (const auto& [id, name] : names) {
            dropStatements(name);
            {
                QSqlDatabase::database(name, false).close();
            }
            QSqlDatabase::removeDatabase(name);
        }
    }
};

ThreadConnections& threadConnections()
{
    thread_local ThreadConnections connections;
    return connections;
}

// False for a PostgreSQL connection the server has dropped (a restart, an administrator's
// kill), found by reading what an idle connection has been sent; costs no round trip.
bool usable(const QSqlDatabase& db)
{
    if (!db.isOpen())
        return false;
    const QVariant h = db.driver()->handle();
    if (!h.isValid() ||
        (qstrcmp(h.typeName(), "PGconn*") != 0 && qstrcmp(h.typeName(), "pg_conn*") != 0))
        return true;
    PGconn* c = *static_cast<PGconn* const*>(h.constData());
    if (!c || PQstatus(c) != CONNECTION_OK)
        return false;
    // A dropped connection reads as the server's last message, then as the end; a notice
    // leaves nothing more to read. Reading is safe in any state, also while a kept statement
    // still holds its result (the connection then counts as active, not idle).
    for (int i = 0; i < 4; ++i) {
        pollfd p{PQsocket(c), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            break;
        if (PQconsumeInput(c) != 1)
            return false;
    }
    return PQstatus(c) == CONNECTION_OK;
}

} // namespace

DatabaseUrl DatabaseUrl::parse(const QString& text)
{
    DatabaseUrl u;
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1String("postgres://")) ||
        t.startsWith(QLatin1String("postgresql://"))) {
        const QUrl url(t, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || url.path().size() < 2)
            dbFail(QStringLiteral("URL de base de datos no válida: ") +
                   url.toDisplayString(QUrl::RemovePassword));
        u.kind = QStringLiteral("PG");
        u.host = url.host();
        u.port = url.port(5432);
        u.user = url.userName();
        u.password = url.password();
        u.database = url.path().mid(1);
        return u;
    }
    QString path = t;
    if (path.startsWith(QLatin1String("sqlite:")))
        path = path.mid(7);
    if (path.isEmpty())
        dbFail(QStringLiteral("URL de base de datos no válida: ") + text);
    u.kind = QStringLiteral("SQLite");
    u.path = path;
    return u;
}

QString DatabaseUrl::display() const
{
    if (kind == QLatin1String("SQLite"))
        return QStringLiteral("sqlite:") + path;
    return QStringLiteral("postgres://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

Database::Database(DatabaseUrl url) : url_(std::move(url)), id_(nextId_++)
{
    if (url_.kind == QLatin1String("SQLite"))
        datacore::sqliteMemoryStatisticsOff();
}

Database::~Database() = default;

QSqlDatabase Database::open(const QString& name) const
{
    QSqlDatabase db;
    if (url_.kind == QLatin1String("SQLite")) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(url_.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url_.host);
        db.setPort(url_.port);
        db.setUserName(url_.user);
        if (!url_.password.isEmpty())
            db.setPassword(url_.password);
        db.setDatabaseName(url_.database);
    }
    if (!db.open()) {
        const QString text = db.lastError().text();
        metrics().connectionFailed();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        dbFail(QStringLiteral("No se puede abrir la base de datos ") + url_.display() +
               QStringLiteral(": ") + text);
    }
    if (url_.kind == QLatin1String("SQLite")) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        // Writers wait for the file's lock in 1 ms steps (10 s in all) rather than in SQLite's
        // growing steps of up to 100 ms, so that a sign-in or a second run gets its turn in the
        // short pause a long run leaves between its batches. The wait is measured by the clock:
        // on a loaded machine a step takes longer than its millisecond.
        const QVariant h = db.driver()->handle();
        if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0) {
            if (sqlite3* handle = *static_cast<sqlite3* const*>(h.constData()))
                sqlite3_busy_handler(
                    handle,
                    [](void*, int tries) {
                        // A connection is used by one thread at a time, which runs its handler.
                        thread_local std::chrono::steady_clock::time_point since;
                        const auto now = std::chrono::steady_clock::now();
                        if (tries == 0)
                            since = now;
                        if (now - since >= std::chrono::seconds(10))
                            return 0;
                        sqlite3_sleep(1);
                        return 1;
                    },
                    nullptr);
        }
    }
    return db;
}

QSqlDatabase Database::threadConnection() const
{
    auto& names = threadConnections().names;
    const auto it = names.find(id_);
    if (it != names.end()) {
        QSqlDatabase db = QSqlDatabase::database(it->second, false);
        if (usable(db))
            return db;
        dropStatements(it->second);
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(it->second);
        names.erase(it);
    }
    static std::atomic<quint64> counter{0};
    const QString name = QStringLiteral("nbpdecom-%1-%2").arg(id_).arg(++counter);
    QSqlDatabase db = open(name);
    names.emplace(id_, name);
    keepStatements(name);
    return db;
}

bool Database::ensureSchema() const
{
    if (url_.kind == QLatin1String("SQLite")) {
        const QFileInfo fi(url_.path);
        if (!fi.absoluteDir().exists() && !QDir().mkpath(fi.absolutePath()))
            dbFail(QStringLiteral("No se puede crear la carpeta de la base de datos: ") +
                   fi.absolutePath());
        // It holds the password hashes: readable by the server's user only. SQLite gives its
        // journal and WAL files the mode of the database file.
        const QByteArray path = QFile::encodeName(url_.path);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    QSqlDatabase db = threadConnection();
    const QStringList tables = db.tables();
    if (tables.contains(QStringLiteral("gn_usuar"), Qt::CaseInsensitive)) {
        // A database made before the run-number counter existed: the scripts skip what exists,
        // the registry gets its two newer columns.
        if (!tables.contains(QStringLiteral("gn_sesio"), Qt::CaseInsensitive)) {
            schema::applySchema(db);
            const QSqlRecord registry = db.record(QStringLiteral("gn_rgpro"));
            for (const auto& [column, type] :
                 {std::pair{"NRO_ERRO", "INTEGER"}, {"IND_FINA", "CHAR(1)"}}) {
                if (registry.indexOf(QLatin1String(column)) >= 0 ||
                    registry.indexOf(QString::fromLatin1(column).toLower()) >= 0)
                    continue;
                QSqlQuery q(db);
                if (!q.exec(QStringLiteral("ALTER TABLE GN_RGPRO ADD COLUMN %1 %2")
                                .arg(QLatin1String(column), QLatin1String(type))))
                    dbFail(QStringLiteral("Error al crear el esquema de la base de datos: ") +
                           q.lastError().text());
            }
        }
        return false;
    }
    if (url_.kind == QLatin1String("SQLite")) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    }
    schema::applySchema(db);
    return true;
}

} // namespace appserver
