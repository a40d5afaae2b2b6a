#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The real nbpdecom-server on a free loopback port over a fresh SQLite file with the test
// users (see server_fixture.h), started with --test-echo and --quiet plus extra arguments.
class ServerProcess {
public:
    explicit ServerProcess(const QStringList& extra = {});
    ~ServerProcess();

    int port() const { return port_; }
    QString computerName() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // Resident memory of the server in MiB (from /proc).
    double rssMiB() const;
    QString standardError();

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

// Raises this process's soft limit of open files to the hard one.
void raiseTestFileLimit();
