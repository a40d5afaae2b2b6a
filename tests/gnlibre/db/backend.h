#pragma once

#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "schema/schema.h"
#include "tests/support/testenv.h"

// Which database a library-module test runs on, and the one place that turns the choice into
// a connection: a SQLite file in the test's folder or a fresh database on the test PostgreSQL
// cluster, each natively or through its ODBC driver.
enum class DbBackend { SQLite, PG, OdbcSQLite, OdbcPG };

struct TestDatabase {
    QString driver;                // SDatabase driver identifier
    QMap<QString, QString> params; // SDatabase connection parameters
    schema::Dialect dialect;       // of the database behind the connection
};

// For PG the caller has checked that the cluster runs (CBP_REQUIRE_PG).
inline TestDatabase freshDatabase(DbBackend backend, const QTemporaryDir& dir,
                                  const QString& sqliteFile, const QString& pgPrefix)
{
    TestDatabase d;
    const bool sqlite = backend == DbBackend::SQLite || backend == DbBackend::OdbcSQLite;
    d.dialect = sqlite ? schema::Dialect::SQLite : schema::Dialect::PostgreSQL;
    if (backend == DbBackend::OdbcSQLite || backend == DbBackend::OdbcPG) {
        d.driver = QStringLiteral("ODBC");
        d.params = testenv::odbcParams(sqlite ? testenv::OdbcTarget::SQLite
                                              : testenv::OdbcTarget::PG,
                                       sqlite ? dir.filePath(sqliteFile)
                                              : testenv::createPgDatabase(pgPrefix));
        return d;
    }
    if (sqlite) {
        d.driver = QStringLiteral("SQLite");
        d.params.insert(QStringLiteral("DATABASE"), dir.filePath(sqliteFile));
        return d;
    }
    const auto pg = testenv::pgServer();
    d.driver = QStringLiteral("PG");
    d.params.insert(QStringLiteral("SERVER"), pg.host);
    d.params.insert(QStringLiteral("PORT"), QString::number(pg.port));
    d.params.insert(QStringLiteral("USER_NAME"), pg.user);
    d.params.insert(QStringLiteral("DATABASE"), testenv::createPgDatabase(pgPrefix));
    return d;
}

// Skips a PostgreSQL case when no cluster runs, an ODBC one when its driver is missing (from
// SetUp).
#define CBP_SKIP_WITHOUT_PG(backend)                                                            \
    if (((backend) == DbBackend::PG || (backend) == DbBackend::OdbcPG) &&                       \
        !testenv::pgServer().available())                                                       \
        GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)";              \
    if ((backend) == DbBackend::OdbcSQLite || (backend) == DbBackend::OdbcPG) {                 \
        const auto target = (backend) == DbBackend::OdbcPG ? testenv::OdbcTarget::PG            \
                                                           : testenv::OdbcTarget::SQLite;       \
        if (!testenv::odbcDriverInstalled(target))                                              \
            GTEST_SKIP() << "no ODBC driver " << testenv::odbcDriverName(target).toStdString(); \
    }                                                                                           \
    static_assert(true)

// Each test file runs its cases on SQLite in the db binary and on PostgreSQL in the pg binary;
// the odbc binary runs the error log's on both through their ODBC drivers.
#if defined(CBP_GNLIBRE_ODBC)
#define CBP_GNLIBRE_INSTANTIATE(Suite)                                                    \
    INSTANTIATE_TEST_SUITE_P(ODBC, Suite,                                                 \
                             ::testing::Values(DbBackend::OdbcSQLite, DbBackend::OdbcPG), \
                             [](const auto& paramInfo) {                                  \
                                 return paramInfo.param == DbBackend::OdbcPG              \
                                            ? std::string("psqlODBC")                     \
                                            : std::string("SQLiteODBC");                  \
                             })
#elif defined(CBP_GNLIBRE_PG)
#define CBP_GNLIBRE_INSTANTIATE(Suite) \
    INSTANTIATE_TEST_SUITE_P(PG, Suite, ::testing::Values(DbBackend::PG))
#else
#define CBP_GNLIBRE_INSTANTIATE(Suite) \
    INSTANTIATE_TEST_SUITE_P(SQLite, Suite, ::testing::Values(DbBackend::SQLite))
#endif
