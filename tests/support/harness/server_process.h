#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "server_data.h"

// The real nbpdecom-server executable on loopback, for tests and benchmarks alike.
namespace harness {

// Sizes of the demo data a server started with --demo seeds into an empty database
// (CBP_DEMO_LOANS, CBP_DEMO_EMPLOYEES); 0 keeps the server's defaults.
struct DemoSize {
    int loans = 0;
    int employees = 0;
};

struct ProcessOptions {
    // A SQLite file or postgres:// URL; empty: demo.sqlite in the process's own folder, which
    // the server fills with the schema (and the demo data with --demo).
    QString database;
    // After --database, --port 0 and --listen 127.0.0.1 (a later --database wins).
    QStringList arguments;
    DemoSize demo;
    // Empty: the nbpdecom-server of this build.
    QString program;
    // Variables set for it besides the test's own ("NAME=value").
    QStringList environment;
};

// Started at construction: the server binds a free port of 127.0.0.1 itself (--port 0) and
// the port is read from its "listening on port N" line, so that no other process can take the
// port in between. Its standard error goes to a file (a full pipe nobody reads would stop it).
// A test or benchmark that dies takes its server with it. Stopped when the object goes.
class ServerProcess {
public:
    explicit ServerProcess(const ProcessOptions& options);
    ServerProcess(const QString& database, const QStringList& arguments)
        : ServerProcess(ProcessOptions{database, arguments, DemoSize{}, QString(), {}})
    {
    }
    virtual ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // SIGTERM, then a kill when it does not end within 30 s. The exit code, or -1 when it did
    // not end normally (or was not running).
    int stop();
    // Ends it at once, as a crash or a power cut would.
    void crash();

    int port() const { return port_; }
    bool running() const { return port_ > 0; }
    QString computerName() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // What --database names (the file or URL).
    const QString& database() const { return database_; }
    QString databaseFile() const { return database_; }
    qint64 processId() const { return process_.processId(); }
    // Resident memory in MiB (from /proc); -1 when unreadable.
    double rssMiB() const;
    // Everything it wrote to standard error so far.
    QString errors() const;
    // Sends it a signal (SIGHUP: read the configuration again).
    void signal(int number) const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString database_;
    int port_ = 0;
    int exitCode_ = -1;
};

// The demo server most end-to-end tests use: its own SQLite file seeded by the server
// (--demo: demo user DEMO, demoPassword()), sign-in without the failure delay, four workers,
// quiet.
class DemoServerProcess : public ServerProcess {
public:
    explicit DemoServerProcess(const QStringList& extra = {}) : DemoServerProcess(DemoSize{}, extra)
    {
    }
    // program: another nbpdecom-server than this build's (an installed one).
    explicit DemoServerProcess(DemoSize size, const QStringList& extra = {},
                               const QString& program = {});
};

namespace detail {
// A SQLite file of its own holding the sign-in data, made before the server starts on it.
struct SignInFile {
    SignInFile();
    ServerDatabase file;
};
} // namespace detail

// What the transport tests and benchmarks talk to: the server over a SQLite file holding the
// sign-in data (fillSignInData), TestEcho registered, quiet; extra arguments after those.
class EchoServerProcess : private detail::SignInFile, public ServerProcess {
public:
    explicit EchoServerProcess(const QStringList& extra = {}, const QString& program = {});
};

// CPU seconds a process has used (user and system), from /proc; -1 when unreadable.
double processCpuSeconds(qint64 pid);

// A loopback port that refuses connections for as long as the object lives: a socket holds it
// bound without listening, so no other test's server or outgoing connection can take it.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }
    QString computerName() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace harness
