// A database an older version made gets the tables it lacks (GN_SESIO and the registry's newer
// columns among them) and the newer columns of its movements when the server opens it, keeping
// its rows; movements that break the one-standing-movement rule are named instead.
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "appserver/core/database.h"
#include "rtl/errors.h"

namespace {

TEST(DatabaseUpgrade, AnOlderDatabaseGetsTheRunNumberTableAndRegistryColumns)
{
    // Declared before the database so that it is destroyed after it, and the file is not removed
    // while still in use.
    QTemporaryDir dir;
    appserver::Database
        db(appserver::DatabaseUrl::parse(dir.filePath(QStringLiteral("old.sqlite"))));
    ASSERT_TRUE(db.ensureSchema());
    QSqlDatabase c = db.threadConnection();
    QSqlQuery q(c);
    // The older state is made by taking a new database back: one table is dropped, and the
    // registry is made again without NRO_ERRO and IND_FINA, the two columns the upgrade lists for
    // it.
    ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE GN_SESIO")));
    ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE GN_RGPRO")));
    ASSERT_TRUE(q.exec(QStringLiteral(
        "CREATE TABLE GN_RGPRO (COD_EMPR SMALLINT NOT NULL, RMT_IPRO INTEGER NOT NULL, "
        "COD_USUA CHAR(8) NOT NULL, COD_PROG CHAR(8) NOT NULL, COD_EMPL DOUBLE PRECISION, "
        "NOM_EMPL VARCHAR(100), NUM_RGPR INTEGER, NRO_REGI INTEGER, DES_RGPR VARCHAR(100), "
        "ACT_USUA CHAR(8) NOT NULL, ACT_HORA TIMESTAMP NOT NULL, ACT_ESTA CHAR(1) NOT NULL, "
        "PRIMARY KEY (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG))")));
    // A row from before the upgrade; the count of 1 further down shows that the table was altered
    // and not made afresh.
    ASSERT_TRUE(
        q.exec(QStringLiteral("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, "
                              "ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, 5, 'DEMO', 'NBPDECOM', "
                              "'DEMO', '2024-01-01 00:00:00.000', 'A')")));

    // The result tells whether the database was new, not whether anything changed: it is false
    // here although a table and two columns are added.
    EXPECT_FALSE(db.ensureSchema()) << "not a new database";
    EXPECT_TRUE(c.tables().contains(QStringLiteral("GN_SESIO"), Qt::CaseInsensitive));
    const QSqlRecord r = c.record(QStringLiteral("GN_RGPRO"));
    // indexOf gives -1 for a missing column, so 0 or more means that it is there.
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
    // Neither table is among those needsUpgrade looks at, and it passes over absent tables anyway,
    // so they have to come back without its help. SQLite ignores case in table names, so the
    // lower-case one is found too.
    for (const char* table : {"GN_DLOGF", "gn_divip"})
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE ") + QLatin1String(table)));

    EXPECT_FALSE(db.ensureSchema());
    for (const char* table : {"GN_DLOGF", "gn_divip"})
        EXPECT_TRUE(c.tables().contains(QLatin1String(table), Qt::CaseInsensitive)) << table;
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
}

// Movements of an earlier version: the new columns are added and the rows stand; two standing
// movements of one loan on one date stop the upgrade with a text naming them, and nothing of
// it is kept.
TEST(DatabaseUpgrade, OlderMovementsGetTheirColumnsAndDuplicatesAreNamed)
{
    QTemporaryDir dir;
    appserver::Database
        db(appserver::DatabaseUrl::parse(dir.filePath(QStringLiteral("old.sqlite"))));
    ASSERT_TRUE(db.ensureSchema());
    QSqlDatabase c = db.threadConnection();
    QSqlQuery q(c);
    // Both tables go, but only BP_MVDES is made again, in its older form. BP_DESEM stays absent,
    // so its presence later shows that the scripts ran and were kept.
    ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE BP_MVDES")));
    ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE BP_DESEM")));
    ASSERT_TRUE(q.exec(QStringLiteral(
        "CREATE TABLE BP_MVDES (RMT_MOVI INTEGER PRIMARY KEY, COD_EMPR SMALLINT NOT NULL, "
        "RMT_PRES INTEGER NOT NULL, RMT_IPRO INTEGER NOT NULL, FEC_PROC TIMESTAMP NOT NULL, "
        "VAL_DESE DOUBLE PRECISION NOT NULL, SAL_ANTE DOUBLE PRECISION NOT NULL, "
        "SAL_NUEV DOUBLE PRECISION NOT NULL, ACT_USUA CHAR(8) NOT NULL, "
        "ACT_HORA TIMESTAMP NOT NULL, ACT_ESTA CHAR(1) NOT NULL)")));
    // RMT_MOVI is left out of the insert: as an INTEGER PRIMARY KEY SQLite numbers it itself, 1 to
    // 4 in the order of the calls. The day is bound twice, as process date and as time of the
    // change.
    const auto movement = [&](int loan, const char* day) {
        QSqlQuery i(c);
        i.prepare(QStringLiteral("INSERT INTO BP_MVDES (COD_EMPR, RMT_PRES, RMT_IPRO, FEC_PROC, "
                                 "VAL_DESE, SAL_ANTE, SAL_NUEV, ACT_USUA, ACT_HORA, ACT_ESTA) "
                                 "VALUES (1, ?, 7, ?, 1, 10, 11, 'DEMO', ?, 'A')"));
        i.addBindValue(loan);
        i.addBindValue(QString::fromLatin1(day));
        i.addBindValue(QString::fromLatin1(day));
        ASSERT_TRUE(i.exec()) << i.lastError().text().toStdString();
    };
    // Loan 41 has two movements on one date and is the conflict. Loan 42 also has two, but on
    // different dates, which the rule allows, so it must not be named. None has a state yet:
    // EST_MOVI gets its default 'V' when the column is added, which makes all four standing.
    movement(41, "2024-06-30 00:00:00.000");
    movement(41, "2024-06-30 00:00:00.000");
    movement(42, "2024-06-30 00:00:00.000");
    movement(42, "2024-07-31 00:00:00.000");

    try {
        db.ensureSchema();
        ADD_FAILURE() << "the upgrade went through";
    } catch (const rtl::Exception& e) {
        // The date is cut to its first ten characters, so 2024-06-30 00:00:00.000 is shown as
        // 2024-06-30.
        EXPECT_TRUE(e.message().contains(QStringLiteral("préstamo 41, fecha 2024-06-30 "
                                                        "(2 movimientos)")))
            << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(QStringLiteral("préstamo 42")))
            << e.message().toStdString();
    }
    EXPECT_FALSE(c.tables().contains(QStringLiteral("BP_DESEM"), Qt::CaseInsensitive))
        << "half an upgrade was kept";
    // upgradeSchema adds this column before it looks for duplicates, so its absence shows that the
    // ALTER TABLE was rolled back and not merely never reached.
    EXPECT_LT(c.record(QStringLiteral("BP_MVDES")).indexOf(QStringLiteral("EST_MOVI")), 0);

    // Once the operator has dealt with the duplicate, the upgrade goes through.
    ASSERT_TRUE(q.exec(QStringLiteral("DELETE FROM BP_MVDES WHERE RMT_MOVI = 2")));
    // The same object tries again from the start, so a failed upgrade must not leave it believing
    // that the schema is done.
    EXPECT_FALSE(db.ensureSchema());
    const QSqlRecord r = c.record(QStringLiteral("BP_MVDES"));
    EXPECT_GE(r.indexOf(QStringLiteral("RMT_DESE")), 0);
    EXPECT_GE(r.indexOf(QStringLiteral("EST_MOVI")), 0);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE EST_MOVI = 'V'")) &&
                q.next());
    // Four movements less the deleted one, all standing through the column's default.
    EXPECT_EQ(q.value(0).toInt(), 3);
    EXPECT_TRUE(c.tables().contains(QStringLiteral("BP_DESEM"), Qt::CaseInsensitive));
}

} // namespace
