#pragma once

#include <memory>
#include <vector>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A production layout on loopback: PostgreSQL (the test cluster) behind pgbouncer in session
// mode, N servers on it, nginx round-robin in front. pgbouncer and nginx run from config
// files in a folder of their own, as the test's user (as root, pgbouncer drops to postgres).
namespace harness {

// pgbouncer and nginx executables, empty when missing.
QString pgbouncerProgram();
QString nginxProgram();

// A free loopback port (bound, then let go).
int freePort();

class Pgbouncer {
public:
    // In front of the test cluster; raises std::runtime_error when it does not start.
    Pgbouncer();
    ~Pgbouncer();
    int port() const { return port_; }
    // The server's URL of database name through the pooler.
    QString url(const QString& name) const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

class Nginx {
public:
    // Round-robin over the ports with that many worker processes; raises std::runtime_error
    // when it does not start.
    explicit Nginx(const std::vector<int>& upstreams, int workers = 1);
    ~Nginx();
    int port() const { return port_; }
    QString computerName() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

// A counter of a server's /metrics summed over its label sets; -1 when it does not answer.
double metric(int port, const QString& name, const QString& labelFilter = {});

} // namespace harness
