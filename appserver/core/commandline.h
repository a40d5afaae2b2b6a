#pragma once

#include <chrono>
#include <vector>

#include <QProcessEnvironment>
#include <QStringList>

#include "appserver/core/database.h"
#include "appserver/core/log.h"
#include "appserver/core/server.h"
#include "appserver/core/settings.h"

namespace appserver {

struct CommandLine {
    DatabaseUrl database;
    ServerOptions server;
    int runLeaseSeconds = 15; // a disbursement run's lease
    LogTarget log;
    std::chrono::seconds drainTimeout{30}; // SIGTERM: how long running calls may take to end
    bool testEcho = false;    // registers the test methods, for end-to-end tests and benchmarks
    bool demo = false;        // fills an empty database with the demo data
    bool help = false;        // --help: print usage and exit 0, nothing else is read
    bool version = false;     // --version: print version, commit and build type, exit 0
    bool checkConfig = false; // --check-config: validate, print the settings, exit 0
    QString usage;            // the usage text
    // An administration command and its arguments ("user", "add", "ANA", "--company", "1"):
    // the server does not start; only the database settings are used.
    QStringList admin;

    // Where the settings came from, for --check-config and for a reload.
    QString configFile; // --config or NBPDECOM_CONFIG; empty: none
    SettingValues flags;
    SettingValues environment;
    SettingValues effective;
};

// Every setting (long option = configuration key = NBPDECOM_ variable).
const std::vector<SettingSpec>& serverSettings();

// nbpdecom-server [OPTION...]             the server (--help lists the options)
// nbpdecom-server [OPTION...] COMMAND ... an administration command (company, user, grant)
// Settings come from the flags, then the NBPDECOM_* variables of env, then the configuration
// file (--config FILE or NBPDECOM_CONFIG), the first that gives one winning. Raises UsageError
// with a usage text on a bad argument or setting; --help sets help and usage, --version version.
// CBP_APPSERVER_PORT gives the default port.
CommandLine parseCommandLine(const QStringList& arguments,
                             const QProcessEnvironment& env =
                                 QProcessEnvironment::systemEnvironment());

// The settings again with the configuration file read anew and the same flags and environment
// (SIGHUP). Raises UsageError; the caller keeps what it had then.
CommandLine reloadSettings(const CommandLine& current);

// The settings that take effect on a reload (the others wait for a restart).
bool isReloadable(const QString& setting);

// What --check-config prints: every setting with its value and where it came from.
QString describeSettings(const CommandLine& c);

// The SQLite file used when no database is given: <per-user data folder>/nbpdecom/nbpdecom.sqlite
QString defaultDatabasePath();

} // namespace appserver
