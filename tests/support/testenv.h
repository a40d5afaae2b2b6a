#pragma once

#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include "tests/support/harness/pg_env.h"

namespace testenv {

// The throwaway PostgreSQL cluster that ./test.sh starts (CBP_PG_HOST, CBP_PG_PORT,
// CBP_PG_USER). Empty host when no cluster is running; pg tests then skip with a message.
using harness::PgServer;
using harness::pgServer;
// A fresh database on the cluster for one test (dropped by the next run's cleanup).
using harness::createPgDatabase;

// Folder of checked-in test data for an area (tests/<area>/data).
QString dataDir(const QString& area);

// The databases the suite also reaches through real ODBC drivers (scripts/install-deps.sh
// installs them): the test PostgreSQL through psqlODBC, SQLite files through the SQLite ODBC
// driver.
enum class OdbcTarget { PG, SQLite };
// The driver's name in the driver manager ("PostgreSQL Unicode", "SQLite3").
QString odbcDriverName(OdbcTarget target);
// Whether the driver manager knows it (odbcinst.ini).
bool odbcDriverInstalled(OdbcTarget target);
// The parameters of an SDatabase with driver "ODBC" (a DSN-less connection) for that database
// on the test cluster, or for that SQLite file (given CHR, as the data layer's own SQLite
// connections have it, and its foreign keys enforced).
QMap<QString, QString> odbcParams(OdbcTarget target, const QString& database);

} // namespace testenv

// Skips a test whose ODBC driver (or, for PostgreSQL, cluster) is missing.
#define CBP_REQUIRE_ODBC(target)                                                           \
    if (!testenv::odbcDriverInstalled(target))                                             \
        GTEST_SKIP() << "no ODBC driver " << testenv::odbcDriverName(target).toStdString() \
                     << " (scripts/install-deps.sh installs it)";                          \
    if ((target) == testenv::OdbcTarget::PG && !testenv::pgServer().available())           \
    GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)"

#define CBP_REQUIRE_PG(server)               \
    const auto server = testenv::pgServer(); \
    if (!server.available())                 \
    GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)"
