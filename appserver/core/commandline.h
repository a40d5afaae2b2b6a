#pragma once

#include <QStringList>

#include "appserver/core/database.h"
#include "appserver/core/server.h"

namespace appserver {

struct CommandLine {
    DatabaseUrl database;
    ServerOptions server;
    bool testEcho = false; // registers TestEcho, for end-to-end tests and benchmarks
    bool quiet = false;    // no per-call log lines
    bool help = false;     // --help: print usage and exit 0, nothing else is read
    QString usage;         // the usage text
};

// nbpdecom-server [--database URL] [--listen ADDRESS] [--port N] [--tls-cert FILE --tls-key FILE]
//   [--threads N] [--queue N] [--io-threads N] [--max-request-bytes N] [--idle-timeout SECONDS]
//   [--login-delay-ms N] [--max-instances N] [--bridge-hosts H,...]
//   [--max-connections-per-address N] [--metrics-listen ADDRESS:PORT]
//   [--test-echo] [--quiet]
// Raises rtl::Exception with a usage text on a bad argument; --help sets help and usage.
// CBP_APPSERVER_PORT gives the default port.
CommandLine parseCommandLine(const QStringList& arguments);

// The SQLite file used when no database is given: <per-user data folder>/nbpdecom/nbpdecom.sqlite
QString defaultDatabasePath();

} // namespace appserver
