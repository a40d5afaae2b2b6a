/*
 * Starts the server in the constructor and blocks until its standard output names the port it
 * bound, which the accessors then hand out. A failed start does not throw: port_ stays 0, so
 * callers check running() first. stop() may be called early, and the destructor calls it again
 * without harm.
 */
#pragma once

#include <csignal>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

// The real nbpdecom-server executable on a free loopback port, over a fresh SQLite file that
// its start-up fills with the schema and the demo data (sizes from the CBP_DEMO_* settings
// given here). Stopped with SIGTERM (then killed) when the object goes.
namespace testsrvproc {

struct DemoSize {
    int loans = 200;
    int employees = 60;
};

class ServerProcess {
public:
    explicit ServerProcess(DemoSize size = {}, const QStringList& extraArgs = {})
    {
        databaseFile_ = dir_.filePath(QStringLiteral("demo.sqlite"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both sizes are always set, so they override values inherited from the test's own
        // environment.
        env.insert(QStringLiteral("CBP_DEMO_LOANS"), QString::number(size.loans));
        env.insert(QStringLiteral("CBP_DEMO_EMPLOYEES"), QString::number(size.employees));
        process_.setProcessEnvironment(env);
        process_.setProgram(QStringLiteral(CBP_BINARY_DIR "/bin/nbpdecom-server"));
        process_.setArguments(QStringList{QStringLiteral("--database"), databaseFile_,
                                          QStringLiteral("--port"), QStringLiteral("0"),
                                          QStringLiteral("--listen"),
                                          QStringLiteral("127.0.0.1"), QStringLiteral("--quiet")}
                              + extraArgs);
        // The server's errors go straight to the test's standard error, so no unread pipe can fill
        // up and block it.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        QString out;
        // The limit applies to each wait for output, not to the whole start. Output is collected
        // because the line may arrive in pieces; the loop also ends when the process exits.
        while (process_.waitForReadyRead(120000)) {
            out += QString::fromUtf8(process_.readAllStandardOutput());
            const auto m =
                QRegularExpression(QStringLiteral("listening on port (\\d+)")).match(out);
            if (m.hasMatch()) {
                port_ = m.captured(1).toInt();
                break;
            }
        }
    }
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // port_ keeps its number after stop(), so the process state is needed as well.
    bool running() const { return port_ > 0 && process_.state() == QProcess::Running; }
    int port() const { return port_; }
    QString computerName() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    const QString& databaseFile() const { return databaseFile_; }

    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(20000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

private:
    // Declared before process_ and therefore destroyed after it: the folder with the database is
    // removed only once the server is gone.
    QTemporaryDir dir_;
    QString databaseFile_;
    QProcess process_;
    int port_ = 0;
};

} // namespace testsrvproc
