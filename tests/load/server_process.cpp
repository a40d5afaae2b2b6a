/*
 * Runs the real server as a child process for load tests. The constructor fills a database in a
 * temporary directory, starts the server on it and reads the chosen port from its standard output.
 * The destructor stops the server, while the two readers take memory use from /proc and error text
 * from the log file whenever they are called.
 */
#include "server_process.h"

#include <csignal>

#include <QFile>
#include <QRegularExpression>

#include <sys/resource.h>

#include "appserver/core/database.h"
#include "server_fixture.h"

ServerProcess::ServerProcess(const QStringList& extra)
{
    const QString file = dir_.filePath(QStringLiteral("load.sqlite"));
    {
        // This scope closes our own handle on the database before the server opens the same file.
        appserver::Database db(appserver::DatabaseUrl::parse(file));
        testsrv::fillSignInData(db);
    }
    process_.setProgram(QStringLiteral(CBP_BINARY_DIR "/bin/nbpdecom-server"));
    process_.setArguments(QStringList{QStringLiteral("--database"), file,
                                      QStringLiteral("--test-echo"), QStringLiteral("--quiet"),
                                      QStringLiteral("--port"), QStringLiteral("0")} +
                          extra);
    // A file, not a pipe: a full pipe nobody reads would stop the server.
    process_.setStandardErrorFile(dir_.filePath(QStringLiteral("stderr.log")));
    process_.start();
    QString line;
    // Output may arrive in pieces, so it is gathered until the pattern matches. The 60 s limit
    // applies to each wait, not to the whole start. If a wait fails first, port_ stays 0.
    while (process_.waitForReadyRead(60000)) {
        line += QString::fromUtf8(process_.readAllStandardOutput());
        const auto m = QRegularExpression(QStringLiteral("listening on port (\\d+)")).match(line);
        if (m.hasMatch()) {
            port_ = m.captured(1).toInt();
            break;
        }
    }
}

ServerProcess::~ServerProcess()
{
    // SIGTERM lets the server end by itself; the hard kill follows only after 20 s.
    if (process_.state() != QProcess::NotRunning) {
        ::kill(pid_t(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(20000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

double ServerProcess::rssMiB() const
{
    QFile f(QStringLiteral("/proc/%1/status").arg(process_.processId()));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(f.readAll());
    const auto m = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(text);
    // 204800 kB gives 200.0; -1 means that no figure could be read.
    return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : -1;
}

QString ServerProcess::standardError()
{
    QFile f(dir_.filePath(QStringLiteral("stderr.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void raiseTestFileLimit()
{
    rlimit r{};
    // A process may raise its soft limit up to the hard one without privileges, and children
    // started later inherit it.
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}
