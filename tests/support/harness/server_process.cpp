/*
 * Runs the server program as a child process and measures or ends it from outside. The constructor
 * builds the environment and arguments, starts the program and reads its standard output until it
 * announces its port; standard error goes to a file that errors() reads back. The derived classes
 * choose arguments and data, one for the demo set and one for the sign-in rows. Memory and CPU
 * figures come from /proc, so this part needs Linux.
 */
#include "server_process.h"

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace harness {

ServerProcess::ServerProcess(const ProcessOptions& options)
{
    database_ = options.database.isEmpty() ? dir_.filePath(QStringLiteral("demo.sqlite"))
                                           : options.database;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Zero leaves the variable as inherited from the test's own environment.
    if (options.demo.loans > 0)
        env.insert(QStringLiteral("CBP_DEMO_LOANS"), QString::number(options.demo.loans));
    if (options.demo.employees > 0)
        env.insert(QStringLiteral("CBP_DEMO_EMPLOYEES"), QString::number(options.demo.employees));
    // Splits at the first equals sign, so "A=b=c" sets A to "b=c". These entries come last and win
    // over the demo sizes above.
    for (const QString& v : options.environment)
        env.insert(v.section(QLatin1Char('='), 0, 0), v.section(QLatin1Char('='), 1));
    process_.setProcessEnvironment(env);
    // Runs in the child before the program starts: the kernel will send it SIGTERM when the thread
    // that launched it ends, so a crashed test leaves no server behind.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.setProgram(options.program.isEmpty() ? QStringLiteral(CBP_SERVER_BINARY)
                                                  : options.program);
    process_.setArguments(QStringList{QStringLiteral("--database"), database_,
                                      QStringLiteral("--port"), QStringLiteral("0"),
                                      QStringLiteral("--listen"), QStringLiteral("127.0.0.1")} +
                          options.arguments);
    process_.setStandardErrorFile(dir_.filePath(QStringLiteral("stderr.log")));
    process_.start();
    static const QRegularExpression listening(QStringLiteral("listening on port (\\d+)"));
    QString out;
    // Output is collected because the line may arrive in pieces. Each wait lasts up to 60 seconds;
    // if the server exits or stays silent, the loop ends without an exception and port_ keeps its
    // initial value.
    while (process_.waitForReadyRead(60000)) {
        out += QString::fromUtf8(process_.readAllStandardOutput());
        const auto m = listening.match(out);
        if (m.hasMatch()) {
            port_ = m.captured(1).toInt();
            break;
        }
    }
}

ServerProcess::~ServerProcess()
{
    stop();
}

// Waits up to 30 seconds after SIGTERM, then kills. The exit code is stored only after a normal
// exit within that time, and a repeated call returns the stored value.
int ServerProcess::stop()
{
    if (process_.state() != QProcess::NotRunning) {
        ::kill(pid_t(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(30000)) {
            process_.kill();
            process_.waitForFinished(5000);
        } else if (process_.exitStatus() == QProcess::NormalExit) {
            exitCode_ = process_.exitCode();
        }
    }
    return exitCode_;
}

// SIGKILL cannot be caught, so the server gets no chance to finish calls or tidy up. No exit code
// is recorded.
void ServerProcess::crash()
{
    process_.kill();
    process_.waitForFinished(5000);
}

double ServerProcess::rssMiB() const
{
    QFile f(QStringLiteral("/proc/%1/status").arg(process_.processId()));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const auto m = rss.match(QString::fromLatin1(f.readAll()));
    // The kernel reports kB: 204800 becomes 200. The result is -1 when the file or the line is
    // missing.
    return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : -1;
}

void ServerProcess::signal(int number) const
{
    // The state check matters: processId() is 0 once the child has ended, and kill with pid 0
    // would signal the test's own process group.
    if (process_.state() != QProcess::NotRunning)
        ::kill(pid_t(process_.processId()), number);
}

QString ServerProcess::errors() const
{
    QFile f(dir_.filePath(QStringLiteral("stderr.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The empty database name makes the base class use a file in its own folder. The sign-in delay is
// set to 0 so that tests do not wait for it.
DemoServerProcess::DemoServerProcess(DemoSize size, const QStringList& extra,
                                     const QString& program)
    : ServerProcess(ProcessOptions{QString(),
                                   QStringList{QStringLiteral("--demo"),
                                               QStringLiteral("--login-delay-ms"),
                                               QStringLiteral("0"), QStringLiteral("--threads"),
                                               QStringLiteral("4"), QStringLiteral("--quiet")} +
                                       extra,
                                   size,
                                   program,
                                   {}})
{
}

// Passing false selects a SQLite file, filled here before any server opens it.
detail::SignInFile::SignInFile() : file(false, QStringLiteral("signin.sqlite"))
{
    const appserver::Database db(appserver::DatabaseUrl::parse(file.url()));
    fillSignInData(db);
}

// The base constructor launches the server on file.url(), so the file must have been filled by
// then.
EchoServerProcess::EchoServerProcess(const QStringList& extra, const QString& program)
    : ServerProcess(ProcessOptions{
          file.url(),
          QStringList{QStringLiteral("--test-echo"), QStringLiteral("--quiet")} + extra,
          DemoSize{},
          program,
          {}})
{
}

// The socket is bound but never listens, so connections to the port are refused while its number
// stays reserved.
ClosedPort::ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    // Without SO_REUSEADDR: no other socket may bind the port while this one holds it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort()
{
    if (fd_ >= 0)
        ::close(fd_);
}

double processCpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
    const QByteArray stat = f.readAll();
    // The command name may itself hold spaces or parentheses, hence the search for the last one;
    // adding 2 skips it and the space, leaving the state as fields[0].
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // Both counts are in clock ticks: 150 and 50 at 100 ticks a second make 2 seconds.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace harness
