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
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

#include <libpq-fe.h>
#include <sqlite3.h>

#include "appserver/core/exit_status.h"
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

// Whether the schema script of db's kind creates a table db does not have.
bool missingTable(const QSqlDatabase& db, const QStringList& tables)
{
    static const QRegularExpression
        create(QStringLiteral("CREATE\\s+TABLE\\s+IF\\s+NOT\\s+EXISTS\\s+(\\w+)"),
               QRegularExpression::CaseInsensitiveOption);
    auto it = create.globalMatch(schema::scriptText(schema::dialectOf(db)));
    while (it.hasNext())
        if (!tables.contains(it.next().captured(1), Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

namespace {

[[noreturn]] void badUrl(const QString& why)
{
    throw UsageError(QStringLiteral("URL de base de datos no válida: ") + why +
                     QStringLiteral(" (se admiten sqlite:RUTA, una ruta y postgres://...)"));
}

// "scheme:" at the start, as URLs spell it; a plain path has none.
QString schemeOf(const QString& t)
{
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const auto m = scheme.match(t);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

DatabaseUrl postgresUrl(const QString& t)
{
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid())
        badUrl(QStringLiteral("URL de PostgreSQL mal formada"));
    // Connection parameters (sslmode and the like) belong to libpq's PG* variables; a query
    // left unread would be a setting silently dropped.
    if (url.hasQuery() || url.hasFragment())
        badUrl(QStringLiteral("la URL de PostgreSQL no lleva parámetros; use las variables PG* "
                              "(PGSSLMODE, PGCONNECT_TIMEOUT...)"));
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.isEmpty() && (path.size() < 2 || path.indexOf(QLatin1Char('/'), 1) >= 0))
        badUrl(QStringLiteral("la ruta de la URL de PostgreSQL es el nombre de la base de datos"));
    DatabaseUrl u;
    u.kind = QStringLiteral("PG");
    u.host = url.host(QUrl::FullyDecoded);
    u.port = std::max(0, url.port(0));
    u.user = url.userName(QUrl::FullyDecoded);
    u.password = url.password(QUrl::FullyDecoded);
    u.database = path.mid(1);
    return u;
}

} // namespace

DatabaseUrl DatabaseUrl::parse(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        badUrl(QStringLiteral("vacía"));
    const QString scheme = schemeOf(t);
    if (scheme == QLatin1String("postgres") || scheme == QLatin1String("postgresql")) {
        if (!t.mid(scheme.size() + 1).startsWith(QLatin1String("//")))
            badUrl(QStringLiteral("se espera postgres://"));
        return postgresUrl(t);
    }
    QString path = t;
    if (scheme == QLatin1String("sqlite")) {
        path = t.mid(7);
        // sqlite:///var/lib/x.sqlite is the URL form of an absolute path; a host means nothing.
        if (path.startsWith(QLatin1String("//"))) {
            if (!path.startsWith(QLatin1String("///")))
                badUrl(
                    QStringLiteral("sqlite:// va seguido de una ruta absoluta (sqlite:///ruta)"));
            path = path.mid(2);
        }
        if (path.isEmpty())
            badUrl(QStringLiteral("falta la ruta del archivo SQLite"));
    } else if (!scheme.isEmpty()) {
        // Never echoed whole: a connection string of another kind may hold a password.
        badUrl(QStringLiteral("esquema %1: no admitido").arg(scheme));
    } else if (t.contains(QLatin1Char('=')) || t.contains(QLatin1Char(';'))) {
        badUrl(QStringLiteral("parece una cadena de conexión (clave=valor;...); para un archivo "
                              "con ese nombre use sqlite:RUTA"));
    }
    DatabaseUrl u;
    u.kind = QStringLiteral("SQLite");
    u.path = path;
    return u;
}

QString DatabaseUrl::display() const
{
    if (kind == QLatin1String("SQLite"))
        return QStringLiteral("sqlite:") + path;
    QString out = QStringLiteral("postgres://");
    if (!user.isEmpty())
        out += user + QLatin1Char('@');
    out += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port > 0)
        out += QLatin1Char(':') + QString::number(port);
    return out + QLatin1Char('/') + database;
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
        // What the URL leaves out, libpq takes from PGHOST, PGPORT, PGUSER, PGDATABASE,
        // PGPASSWORD (or ~/.pgpass) and its defaults.
        if (!url_.host.isEmpty())
            db.setHostName(url_.host);
        if (url_.port > 0)
            db.setPort(url_.port);
        if (!url_.user.isEmpty())
            db.setUserName(url_.user);
        if (!url_.password.isEmpty())
            db.setPassword(url_.password);
        if (!url_.database.isEmpty())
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
        // A database an older version made: the tables it lacks and the newer columns of those
        // it has, rows kept. A complete one is left alone, so that a server whose database user
        // may not create tables starts all the same.
        if (missingTable(db, tables) || schema::needsUpgrade(db))
            schema::upgradeSchema(db);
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
