#include "testenv.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <stdexcept>

namespace testenv {

PgServer pgServer()
{
    PgServer s;
    s.host = qEnvironmentVariable("CBP_PG_HOST");
    s.port = qEnvironmentVariableIntValue("CBP_PG_PORT");
    s.user = qEnvironmentVariable("CBP_PG_USER", QStringLiteral("postgres"));
    return s;
}

QString createPgDatabase(const QString& prefix)
{
    const PgServer s = pgServer();
    const QString name = (prefix + u'_' +
                          QUuid::createUuid().toString(QUuid::Id128).left(12)).toLower();
    const QString conn = QStringLiteral("testenv_admin_") + name;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), conn);
        db.setHostName(s.host);
        db.setPort(s.port);
        db.setUserName(s.user);
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("CREATE DATABASE ") + name))
            throw std::runtime_error(q.lastError().text().toStdString());
        db.close();
    }
    QSqlDatabase::removeDatabase(conn);
    return name;
}

QString dataDir(const QString& area)
{
    return QStringLiteral(CBP_SOURCE_DIR "/tests/") + area + QStringLiteral("/data");
}

} // namespace testenv
