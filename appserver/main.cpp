// nbpdecom-server: the application server of the disbursement process.
#include <csignal>
#include <cstdio>

#include <malloc.h>

#include <QCoreApplication>

#include "appserver/core/commandline.h"
#include "appserver/core/database.h"
#include "appserver/core/http_server.h"
#include "appserver/core/log.h"
#include "appserver/core/registry.h"
#include "appserver/core/server.h"
#include "appserver/core/service_notify.h"
#include "appserver/core/testecho.h"
#include "rtl/errors.h"

namespace {

void seedIfNew(const appserver::Database& db, const appserver::Registry& registry)
{
    if (!db.ensureSchema())
        return;
    appserver::logLine(QStringLiteral("created the schema in ") + db.url().display());
    if (!registry.seed()) {
        appserver::logLine(QStringLiteral("no demo data: no seed registered"));
        return;
    }
    QSqlDatabase conn = db.threadConnection();
    registry.seed()(conn, db.kind());
    appserver::logLine(QStringLiteral("demo data loaded"));
}

} // namespace

int main(int argc, char** argv)
{
    // Signals go to sigwait below, not to whichever worker thread happens to run.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Large blocks (request bodies, parser buffers, replies) go back to the system when freed
    // instead of staying in the arena of the thread that used them.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Every open connection is a file descriptor.
    const long files = appserver::raiseOpenFileLimit();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nbpdecom-server"));
    try {
        const appserver::CommandLine cl = appserver::parseCommandLine(app.arguments());
        if (cl.help) {
            std::fputs(cl.usage.toLocal8Bit().constData(), stdout);
            return 0;
        }
        appserver::setLogEnabled(true);
        appserver::Database db(cl.database);
        appserver::Registry registry;
#if CBP_HAVE_SERVICES
        appserver::registerServices(registry);
#endif
        if (cl.testEcho)
            appserver::registerTestEcho(registry);
        seedIfNew(db, registry);
        appserver::logLine(QStringLiteral("database ") + db.url().display());
        appserver::logLine(QStringLiteral("open files limit %1").arg(files));
        appserver::Server server(cl.server, registry, &db);
        server.start();
        std::printf("nbpdecom-server listening on port %d\n", server.port());
        std::fflush(stdout);
        appserver::notifyReady(QStringLiteral("listening on port %1").arg(server.port()));
        if (cl.quiet)
            appserver::setLogEnabled(false);
        int received = 0;
        sigwait(&signals, &received);
        appserver::notifyStopping();
        appserver::setLogEnabled(true);
        appserver::logLine(QStringLiteral("stopping"));
        server.stop();
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
