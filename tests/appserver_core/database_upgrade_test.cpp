// A database an older version made gets the tables it lacks (GN_SESIO and the registry's newer
// columns among them) when the server opens it, keeping its rows.
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "appserver/core/database.h"

namespace {

TEST(DatabaseUpgrade, AnOlderDatabaseGetsTheRunNumberTableAndRegistryColumns)
{
    QTemporaryDir dir;
    appserver::Database
        db(appserver::DatabaseUrl::parse(dir.filePath(QStringLiteral("old.sqlite"))));
    ASSERT_TRUE(db.ensureSchema());
    QSqlDatabase c = db.threadConnection();
    QSqlQuery q(c);
    ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE GN_SESIO")));
    ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE GN_RGPRO")));
    ASSERT_TRUE(q.exec(QStringLiteral(
        "CREATE TABLE GN_RGPRO (COD_EMPR SMALLINT NOT NULL, RMT_IPRO INTEGER NOT NULL, "
        "COD_USUA CHAR(8) NOT NULL, COD_PROG CHAR(8) NOT NULL, COD_EMPL DOUBLE PRECISION, "
        "NOM_EMPL VARCHAR(100), NUM_RGPR INTEGER, NRO_REGI INTEGER, DES_RGPR VARCHAR(100), "
        "ACT_USUA CHAR(8) NOT NULL, ACT_HORA TIMESTAMP NOT NULL, ACT_ESTA CHAR(1) NOT NULL, "
        "PRIMARY KEY (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG))")));
    ASSERT_TRUE(
        q.exec(QStringLiteral("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, "
                              "ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, 5, 'DEMO', 'NBPDECOM', "
                              "'DEMO', '2024-01-01 00:00:00.000', 'A')")));

    EXPECT_FALSE(db.ensureSchema()) << "not a new database";
    EXPECT_TRUE(c.tables().contains(QStringLiteral("GN_SESIO"), Qt::CaseInsensitive));
    const QSqlRecord r = c.record(QStringLiteral("GN_RGPRO"));
    EXPECT_GE(r.indexOf(QStringLiteral("NRO_ERRO")), 0);
    EXPECT_GE(r.indexOf(QStringLiteral("IND_FINA")), 0);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    EXPECT_FALSE(db.ensureSchema()) << "a second start changes nothing";
}

TEST(DatabaseUpgrade, TablesANewerVersionAddsAreCreatedAndTheRestKept)
{
    QTemporaryDir dir;
    appserver::Database
        db(appserver::DatabaseUrl::parse(dir.filePath(QStringLiteral("old.sqlite"))));
    ASSERT_TRUE(db.ensureSchema());
    QSqlDatabase c = db.threadConnection();
    QSqlQuery q(c);
    ASSERT_TRUE(
        q.exec(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (3, 'X')")));
    for (const char* table : {"GN_DLOGF", "gn_divip"})
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE ") + QLatin1String(table)));

    EXPECT_FALSE(db.ensureSchema());
    for (const char* table : {"GN_DLOGF", "gn_divip"})
        EXPECT_TRUE(c.tables().contains(QLatin1String(table), Qt::CaseInsensitive)) << table;
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
}

} // namespace
