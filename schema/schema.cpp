/*
 * Picks the SQL dialect of a connection, loads that dialect's script from the Qt resources and
 * runs it one statement at a time. applySchema ties the steps together: dialectOf, then
 * scriptText, then applyScript, which uses splitStatements. SQLite and PostgreSQL scripts run
 * inside a transaction, the other two without one. Failures surface as EDatabaseError with a
 * common prefix.
 */
#include "schema/schema.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include "rtl/errors.h"

namespace schema {
namespace {

const QString kErrorPrefix = QStringLiteral("Error al crear el esquema de la base de datos: ");

QString resourcePath(Dialect dialect)
{
    switch (dialect) {
    case Dialect::SQLite:
        return QStringLiteral(":/cbpschema/sqlite/schema.sql");
    case Dialect::PostgreSQL:
        return QStringLiteral(":/cbpschema/pg/schema.sql");
    case Dialect::MSSQL:
        return QStringLiteral(":/cbpschema/mssql/schema.sql");
    case Dialect::Oracle:
        return QStringLiteral(":/cbpschema/ora/schema.sql");
    }
    // A value outside the enumeration gives an empty path, which scriptText then fails to open.
    return {};
}

bool transactionalDdl(Dialect dialect)
{
    return dialect == Dialect::SQLite || dialect == Dialect::PostgreSQL;
}

QString errorText(const QSqlError& e)
{
    // The database's own message is preferred; it is empty when the error arose elsewhere, and
    // then Qt's full text is used.
    const QString db = e.databaseText();
    return db.isEmpty() ? e.text() : db;
}

} // namespace

Dialect dialectFromDriverId(const QString& driverId)
{
    const QString id = driverId.trimmed().toUpper();
    if (id == u"SQLITE" || id == u"QSQLITE")
        return Dialect::SQLite;
    if (id == u"PG" || id == u"QPSQL")
        return Dialect::PostgreSQL;
    if (id == u"MSSQL")
        return Dialect::MSSQL;
    if (id == u"ORA")
        return Dialect::Oracle;
    throw rtl::EDatabaseError(kErrorPrefix + QStringLiteral("tipo de base de datos desconocido ") +
                              driverId);
}

Dialect dialectOf(const QSqlDatabase& db)
{
    // Qt's ODBC and Oracle driver names are not recognised and raise, so such connections need the
    // applySchema overload that takes a dialect.
    return dialectFromDriverId(db.driverName());
}

QString scriptText(Dialect dialect)
{
    QFile f(resourcePath(dialect));
    if (!f.open(QIODevice::ReadOnly))
        throw rtl::EDatabaseError(kErrorPrefix + f.errorString());
    return QString::fromUtf8(f.readAll());
}

void applyScript(QSqlDatabase& db, const QString& script, Dialect dialect)
{
    if (!db.isOpen())
        throw rtl::EDatabaseError(kErrorPrefix + QStringLiteral("la conexión no está abierta"));
    const QStringList statements = splitStatements(script);
    // True only if the transaction really began, so commit and rollback are never called without
    // one.
    const bool inTransaction = transactionalDdl(dialect) && db.transaction();
    QSqlQuery q(db);
    // "already exists, skipping" notices of a second run are not worth printing.
    if (inTransaction && dialect == Dialect::PostgreSQL)
        q.exec(QStringLiteral("SET LOCAL client_min_messages = WARNING"));
    for (const QString& statement : statements) {
        if (!q.exec(statement)) {
            // The text is copied first because finishing the query or rolling back can replace the
            // error.
            const QString text = errorText(q.lastError());
            q.finish();
            if (inTransaction)
                db.rollback();
            throw rtl::EDatabaseError(kErrorPrefix + text);
        }
        q.finish();
    }
    if (inTransaction && !db.commit()) {
        const QString text = errorText(db.lastError());
        db.rollback();
        throw rtl::EDatabaseError(kErrorPrefix + text);
    }
}

void applySchema(QSqlDatabase& db)
{
    applySchema(db, dialectOf(db));
}

void applySchema(QSqlDatabase& db, Dialect dialect)
{
    applyScript(db, scriptText(dialect), dialect);
}

} // namespace schema
