// nbpdecom-server: the application server of the disbursement process.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <malloc.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "appserver/admin/admin_commands.h"
#include "appserver/core/base_rows.h"
#include "appserver/core/build_info.h"
#include "appserver/core/commandline.h"
#include "appserver/core/database.h"
#include "appserver/core/exit_status.h"
#include "appserver/core/http_server.h"
#include "appserver/core/log.h"
#include "appserver/core/registry.h"
#include "appserver/core/server.h"
#include "appserver/core/service_notify.h"
#include "appserver/core/testecho.h"
#include "rtl/errors.h"
#if CBP_HAVE_SERVICES
#include "appserver/services/process/ledger.h"
#endif

namespace {

using namespace appserver;

void print(std::FILE* f, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), f);
    if (!text.endsWith(QLatin1Char('\n')))
        std::fputc('\n', f);
    std::fflush(f);
}

QString versionText()
{
    const BuildInfo& b = buildInfo();
    return QStringLiteral("nbpdecom-server %1 (commit %2, %3)")
        .arg(QLatin1String(b.version), QLatin1String(b.commit), QLatin1String(b.buildType));
}

// The schema and base rows; the demo data when asked for and the database holds none.
void prepare(const Database& db, const Registry& registry, bool demo)
{
    if (prepareDatabase(db))
        logInfo(QStringLiteral("created the schema in ") + db.url().display());
    if (!demo)
        return;
    if (!holdsNoData(db)) {
        logInfo(QStringLiteral("--demo: the database holds data already; no demo data added"));
        return;
    }
    QSqlDatabase conn = db.threadConnection();
    registry.seed()(conn, db.kind());
    logInfo(QStringLiteral("demo data loaded"));
}

// What --check-config checks beyond the settings themselves: the files the server would open.
int checkConfig(const CommandLine& cl)
{
    QStringList problems;
    for (const QString& f : {cl.server.tlsCert, cl.server.tlsKey})
        if (!f.isEmpty() && !QFile(f).open(QIODevice::ReadOnly))
            problems << QStringLiteral("No se puede leer %1").arg(f);
    if (!cl.log.file.isEmpty()) {
        const QFileInfo fi(cl.log.file);
        if (fi.exists() ? !fi.isWritable() : !QFileInfo(fi.absolutePath()).isWritable())
            problems << QStringLiteral("No se puede escribir el archivo de registro %1")
                            .arg(cl.log.file);
    }
    print(stdout, describeSettings(cl));
    if (!problems.isEmpty()) {
        print(stderr, problems.join(QLatin1Char('\n')));
        return kExitUsage;
    }
    print(stdout, QStringLiteral("# configuration valid (the database is not opened)"));
    return kExitOk;
}

// SIGHUP: the log file opened anew (logrotate), the configuration file's reloadable settings
// applied; a call under way is not disturbed.
void reload(CommandLine& current)
{
    if (!reopenLog())
        logError(QStringLiteral("SIGHUP: the log file cannot be opened again; writing on to the "
                                "old one"));
    if (current.configFile.isEmpty()) {
        logInfo(QStringLiteral("SIGHUP: log reopened; no configuration file to read"));
        return;
    }
    CommandLine next;
    try {
        next = reloadSettings(current);
        configureLog(next.log);
    } catch (const rtl::Exception& e) {
        logError(QStringLiteral("SIGHUP: configuration not reloaded: ") + e.message());
        return;
    }
    QStringList applied;
    for (const SettingSpec& s : serverSettings()) {
        const auto before = current.effective.find(s.name);
        const auto after = next.effective.find(s.name);
        const QString was = before == current.effective.end() ? QString() : before->second.value;
        const QString is = after == next.effective.end() ? QString() : after->second.value;
        if (was == is)
            continue;
        if (!s.reloadable) {
            logWarning(QStringLiteral("SIGHUP: %1 changed; it takes effect at the next start")
                           .arg(s.name));
            continue;
        }
        applied << s.name;
        if (after == next.effective.end())
            current.effective.erase(s.name);
        else
            current.effective[s.name] = after->second;
    }
    current.log = next.log;
    current.drainTimeout = next.drainTimeout;
    logInfo(QStringLiteral("SIGHUP: configuration read again from %1%2")
                .arg(current.configFile,
                     applied.isEmpty()
                         ? QString()
                         : QStringLiteral("; applied: ") + applied.join(QStringLiteral(", "))));
}

// SIGTERM or SIGINT: no new connections; the calls under way have until the deadline. A second
// signal, or the deadline, ends the process at once (a run under way then ends as interrupted).
int stop(Server& server, CommandLine& cl, const sigset_t& signals)
{
    server.drain();
    const auto deadline = std::chrono::steady_clock::now() + cl.drainTimeout;
    for (;;) {
        if (server.waitIdle(std::chrono::milliseconds(100))) {
            server.stop();
            logInfo(QStringLiteral("stopped"));
            return kExitOk;
        }
        const timespec none{0, 0};
        siginfo_t info{};
        const int again = sigtimedwait(&signals, &info, &none);
        if (again == SIGHUP) {
            reload(cl);
        } else if (again == SIGTERM || again == SIGINT) {
            logWarning(QStringLiteral("second stop signal: ending with %1 calls under way")
                           .arg(server.callsInFlight()));
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            server.drainDeadlinePassed();
            break;
        }
    }
    // Workers still run calls: the threads are not waited for, and nothing half-written stays
    // (each batch of a run commits whole).
    std::fflush(stdout);
    std::_Exit(kExitDrainDeadline);
}

} // namespace

int main(int argc, char** argv)
{
    // Signals go to sigwait below, not to whichever worker thread happens to run.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Large blocks (request bodies, parser buffers, replies) go back to the system when freed
    // instead of staying in the arena of the thread that used them.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nbpdecom-server"));
    CommandLine cl;
    try {
        cl = parseCommandLine(app.arguments());
    } catch (const rtl::Exception& e) {
        print(stderr, e.message());
        return kExitUsage;
    }
    if (cl.help) {
        print(stdout, cl.usage);
        return kExitOk;
    }
    if (cl.version) {
        print(stdout, versionText());
        return kExitOk;
    }
    if (!cl.admin.isEmpty())
        return admin::run(cl.admin, cl.database);
    if (cl.checkConfig)
        return checkConfig(cl);

    try {
        configureLog(cl.log);
    } catch (const rtl::Exception& e) {
        print(stderr, e.message());
        return kExitUsage;
    }
    logInfo(versionText() + QStringLiteral(" starting"));
    // Every open connection is a file descriptor.
    const long files = raiseOpenFileLimit();
    try {
        Registry registry;
#if CBP_HAVE_SERVICES
        registerServices(registry);
        appserver::process::setLeaseSeconds(cl.runLeaseSeconds);
#endif
        if (cl.testEcho)
            registerTestEcho(registry);
        if (cl.demo && !registry.seed()) {
            logError(QStringLiteral("--demo: this build has no demo data"));
            return kExitUsage;
        }
        Database db(cl.database);
#if CBP_HAVE_SERVICES
        // Past the drain's deadline the runs still working are ended as interrupted now, not
        // when their leases lapse; the same disbursement sent again continues them.
        registry.addDrainDeadlineHook([&db] {
            QSqlDatabase c = db.threadConnection();
            if (const int n = appserver::process::endOwnRuns(c); n > 0)
                logWarning(QStringLiteral("%1 disbursement runs ended as interrupted").arg(n));
        });
#endif
        Server server(cl.server, registry, &db);
        // The address first: a server that cannot listen leaves the database as it was.
        try {
            server.listen();
        } catch (const ListenError& e) {
            logError(e.message());
            return kExitListen;
        } catch (const UsageError& e) {
            logError(e.message());
            return kExitUsage;
        }
        try {
            prepare(db, registry, cl.demo);
        } catch (const rtl::EDatabaseError& e) {
            logError(e.message());
            return kExitDatabase;
        }
        logInfo(QStringLiteral("database ") + db.url().display());
        logInfo(QStringLiteral("open files limit %1").arg(files));
        if (logs(LogLevel::Debug))
            for (const QString& line : describeSettings(cl).split(u'\n', Qt::SkipEmptyParts))
                if (!line.startsWith(u'#'))
                    logDebug(QStringLiteral("setting ") + line);
        server.start();
        std::printf("nbpdecom-server listening on port %d\n", server.port());
        std::fflush(stdout);
        appserver::notifyReady(QStringLiteral("listening on port %1").arg(server.port()));
        for (;;) {
            int received = 0;
            sigwait(&signals, &received);
            if (received != SIGHUP) {
                logInfo(QStringLiteral("stopping (%1)")
                            .arg(received == SIGINT ? QStringLiteral("SIGINT")
                                                    : QStringLiteral("SIGTERM")));
                appserver::notifyStopping();
                break;
            }
            reload(cl);
        }
        return stop(server, cl, signals);
    } catch (const rtl::EDatabaseError& e) {
        logError(e.message());
        return kExitDatabase;
    } catch (const rtl::Exception& e) {
        logError(e.message());
        return kExitFailure;
    }
}
