#pragma once

#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"

// Which database a library-module test runs on, and the one place that turns the choice into
// a connection: a SQLite file in the test's folder or a fresh database on the test PostgreSQL
// cluster.
enum class DbBackend { SQLite, PG };

struct TestDatabase {
    QString driver;                // SDatabase driver identifier
    QMap<QString, QString> params; // SDatabase connection parameters
};

// For PG the caller has checked that the cluster runs (CBP_REQUIRE_PG).
inline TestDatabase freshDatabase(DbBackend backend, const QTemporaryDir& dir,
                                  const QString& sqliteFile, const QString& pgPrefix)
{
    TestDatabase d;
    if (backend == DbBackend::SQLite) {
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

// Skips a PostgreSQL case when no cluster runs (from SetUp).
#define CBP_SKIP_WITHOUT_PG(backend)                                    \
    if ((backend) == DbBackend::PG && !testenv::pgServer().available()) \
    GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)"

// Each test file runs its cases on SQLite in the db binary and on PostgreSQL in the pg binary.
#ifdef CBP_GNLIBRE_PG
#define CBP_GNLIBRE_INSTANTIATE(Suite) \
    INSTANTIATE_TEST_SUITE_P(PG, Suite, ::testing::Values(DbBackend::PG))
#else
#define CBP_GNLIBRE_INSTANTIATE(Suite) \
    INSTANTIATE_TEST_SUITE_P(SQLite, Suite, ::testing::Values(DbBackend::SQLite))
#endif
