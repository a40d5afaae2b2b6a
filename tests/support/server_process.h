#pragma once

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

// The real nbpdecom-server executable on a free loopback port over a fresh SQLite database,
// which it fills with the schema and the demo data (user DEMO, password CBP_DEMO_PASSWORD or
// "demo"). Stopped when the object goes.
namespace testsrvproc {

inline QString demoPassword()
{
    const QString p = qEnvironmentVariable("CBP_DEMO_PASSWORD");
    return p.isEmpty() ? QStringLiteral("demo") : p;
}

// A loopback port that nothing listens on (taken from the system, then released).
inline int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Sizes of the demo data the server seeds (CBP_DEMO_LOANS, CBP_DEMO_EMPLOYEES); 0 keeps the
// server's defaults.
struct DemoSize {
    int loans = 0;
    int employees = 0;
};

class ServerProcess {
public:
    explicit ServerProcess(const QStringList& extra = {}) : ServerProcess(DemoSize{}, extra) {}
    explicit ServerProcess(DemoSize size, const QStringList& extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (size.loans > 0)
            env.insert(QStringLiteral("CBP_DEMO_LOANS"), QString::number(size.loans));
        if (size.employees > 0)
            env.insert(QStringLiteral("CBP_DEMO_EMPLOYEES"), QString::number(size.employees));
        process_.setProcessEnvironment(env);
        // A test that crashes or is killed takes its server with it.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.setProgram(QStringLiteral(CBP_BINARY_DIR "/bin/nbpdecom-server"));
        process_.setArguments(QStringList{QStringLiteral("--database"),
                                          dir_.filePath(QStringLiteral("demo.sqlite")),
                                          QStringLiteral("--port"), QStringLiteral("0"),
                                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                          QStringLiteral("--login-delay-ms"), QStringLiteral("0"),
                                          QStringLiteral("--threads"), QStringLiteral("4"),
                                          QStringLiteral("--quiet")} +
                              extra);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        QString out;
        while (process_.waitForReadyRead(60000)) {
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
    // SIGTERM, then a kill when it does not end in time.
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(pid_t(process_.processId()), SIGTERM);
            if (!process_.waitForFinished(15000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    // Ends it at once, as a crash or a power cut would.
    void crash()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    QString databaseFile() const { return dir_.filePath(QStringLiteral("demo.sqlite")); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    bool running() const { return port_ > 0; }
    QString computerName() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    QString errors() { return QString::fromUtf8(process_.readAllStandardError()); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

} // namespace testsrvproc
