#pragma once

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

} // namespace testenv

#define CBP_REQUIRE_PG(server)               \
    const auto server = testenv::pgServer(); \
    if (!server.available())                 \
    GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)"
