/*
 * Finds the test cluster through environment variables and creates, drops and addresses databases
 * on it. Creating and dropping go through adminExec, which connects to the postgres database for
 * one statement, because a database cannot be dropped over a connection to itself. Nothing is
 * cached: the environment is read again on each call.
 */
#include "pg_env.h"

#include <stdexcept>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace harness {

namespace {

// Runs statement on the cluster's maintenance database over a connection of its own.
bool adminExec(const QString& statement, QString* error)
{
    const PgServer s = pgServer();
    const QString conn = QStringLiteral("harness_admin_") +
                         QUuid::createUuid().toString(QUuid::Id128);
    bool ok = false;
    {
        // The inner scope ends the query and the handle before removeDatabase, which needs the
        // connection to be out of use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), conn);
        db.setHostName(s.host);
        db.setPort(s.port);
        db.setUserName(s.user);
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            ok = q.exec(statement);
            if (!ok && error)
                *error = q.lastError().text();
            q.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(conn);
    return ok;
}

} // namespace

PgServer pgServer()
{
    PgServer s;
    s.host = qEnvironmentVariable("CBP_PG_HOST");
    s.port = qEnvironmentVariableIntValue("CBP_PG_PORT");
    // An unset or non-numeric variable reads as 0 and gets PostgreSQL's usual port.
    if (s.port <= 0)
        s.port = 5432;
    s.user = qEnvironmentVariable("CBP_PG_USER", QStringLiteral("postgres"));
    return s;
}

QString createPgDatabase(const QString& prefix)
{
    // Lower case matters because the statement does not quote the name: PostgreSQL folds it there,
    // but not when connecting. "Schema" gives "schema_" and 12 hex digits.
    const QString name =
        (prefix + u'_' + QUuid::createUuid().toString(QUuid::Id128).left(12)).toLower();
    QString error;
    if (!adminExec(QStringLiteral("CREATE DATABASE ") + name, &error))
        throw std::runtime_error(error.toStdString());
    return name;
}

void dropPgDatabase(const QString& name)
{
    adminExec(QStringLiteral("DROP DATABASE IF EXISTS ") + name + QStringLiteral(" WITH (FORCE)"),
              nullptr);
}

QString pgUrl(const QString& name)
{
    const PgServer s = pgServer();
    return QStringLiteral("postgres://%1@%2:%3/%4").arg(s.user, s.host).arg(s.port).arg(name);
}

} // namespace harness
