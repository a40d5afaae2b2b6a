#pragma once

#include <QString>

// The throwaway PostgreSQL cluster that ./test.sh starts (CBP_PG_HOST, CBP_PG_PORT,
// CBP_PG_USER), for tests and benchmarks alike.
namespace harness {

struct PgServer {
    QString host;
    int port = 0;
    QString user;
    bool available() const { return !host.isEmpty(); }
};
// Empty host when no cluster is running.
PgServer pgServer();

// A fresh database on the cluster (named prefix_<random>, lower case); raises std::runtime_error.
QString createPgDatabase(const QString& prefix);
// Drops it, closing what is still connected to it. Errors are ignored.
void dropPgDatabase(const QString& name);
// The server's URL of a database on the cluster: postgres://user@host:port/name.
QString pgUrl(const QString& name);

} // namespace harness
