// Several servers on one PostgreSQL (through pgbouncer, session mode) behind nginx round-robin:
// calls per second of a signed-in TestEcho from 500 keep-alive clients against one server
// directly, then through the proxy over 1, 2 and 3 servers; then three disjoint
// disbursements at once through the proxy over 3 servers (loans per second of all three). Also
// the connections PostgreSQL holds. Needs the test cluster (source scripts/pg-cluster.sh,
// pg_cluster_start), nginx and pgbouncer. CBP_BENCH_SECONDS=n sets each run's length (3),
// CBP_BENCH_CLIENTS the clients (500), CBP_BENCH_LOANS the loans of each disbursement (20000).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>

#include <sodium.h>
#include <unistd.h>

#include "appserver/core/database.h"
#include "protocol/client.h"
#include "protocol/messages.h"
#include "rtl/currency.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "tests/support/harness/pg_env.h"
#include "tests/support/harness/proxy_stack.h"
#include "tests/support/harness/server_data.h"
#include "tests/support/harness/server_process.h"
#include "tests/support/harness/signin.h"

namespace {

using Clock = std::chrono::steady_clock;

// Unset and non-numeric variables read as 0 here, so they take the fallback just as 0 and negative
// values do. A run of zero seconds or zero clients therefore can't be asked for.
int envInt(const char* name, int fallback)
{
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

// Opens a connection of its own and signs in on it. The caller owns the client, and a non-zero
// answer becomes an exception carrying the server's text. When run is given, it receives the run
// number that disjointRuns must hand back to Procesar.
std::unique_ptr<protocol::Client> signedIn(int port, const QString& user, const QString& password,
                                           int* run = nullptr)
{
    protocol::Endpoint e;
    e.port = port;
    // Procesar answers only when the whole disbursement is done, so the read timeout has to
    // outlast the longest run, not just an echo.
    e.readTimeoutSec = 600;
    auto c = std::make_unique<protocol::Client>(e);
    c->connect(QLatin1String(protocol::kClassicServer.classId),
               QLatin1String(protocol::kClassicServer.progId));
    // The call writes its results back into this list: slot 1 starts as an empty array and
    // receives the output, slot 2 receives the error text. That is why both are read from login
    // after the call.
    rtl::VariantList login{harness::loginArray(user, password, 1, harness::kProgram),
                           rtl::Variant::createArray(0, -1), rtl::Variant(QString())};
    if (c->call(QStringLiteral("ProgramLogin"), login).toInt() != 0)
        throw std::runtime_error(login[2].toStringOrEmpty().toStdString());
    // The index is counted from the array's low bound, so it finds the seventh element whatever
    // number the array starts at.
    if (run)
        *run = login[1].at(login[1].arrayLowBound() + 6).toInt();
    return c;
}

// Total CPU seconds used so far by these processes. A single reading means little; echo takes one
// before and one after its run and uses the difference.
double cpuOf(const std::vector<qint64>& pids)
{
    double sum = 0;
    for (qint64 p : pids)
        sum += harness::processCpuSeconds(p);
    return sum;
}

// The servers' CPU per call is steadier than the rate on a shared machine.
void echo(const char* what, int port, int clients, double seconds,
          const std::vector<qint64>& serverPids)
{
    // All clients sign in one after another before timing starts, so the cost of signing in enters
    // neither the rate nor the servers' CPU. Each thread then uses just its own client, and no
    // client is shared.
    std::vector<std::unique_ptr<protocol::Client>> cs;
    for (int i = 0; i < clients; ++i)
        cs.push_back(signedIn(port, QStringLiteral("ANA"), harness::kAnaPassword));
    std::atomic<long> calls{0}, errors{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            // Threads wait here until every one has been created; otherwise the first would be
            // calling while the last were still being started.
            while (!go)
                std::this_thread::yield();
            // Each thread sets its deadline after the release. A call begun just before the
            // deadline still finishes and counts, so the run lasts slightly longer than seconds.
            const auto end = Clock::now() + std::chrono::duration<double>(seconds);
            // Counted locally and added once at the end, so that the threads don't contend for the
            // shared counter on every call.
            long mine = 0;
            while (Clock::now() < end) {
                rtl::VariantList args{rtl::Variant(1), rtl::Variant(4711),
                                      rtl::Variant(QStringLiteral("x"))};
                try {
                    cs[size_t(i)]->call(QStringLiteral("TestEcho"), args);
                    ++mine;
                } catch (const rtl::Exception&) {
                    // A failed call adds to the errors only, and the thread goes on calling until
                    // its deadline.
                    ++errors;
                }
            }
            calls += mine;
        });
    // Read before the release, so that the servers' whole work falls between the two readings. The
    // waiting clients burn CPU in this process, which isn't counted.
    const double cpuBefore = cpuOf(serverPids);
    const auto started = Clock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    // Measured to the last join, so calls that overrun the deadline have their time counted too.
    // For example, 60000 calls in 3.1 s give 19355 calls/s, and 6 s of server CPU over them gives
    // 100 us/call.
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = cpuOf(serverPids) - cpuBefore;
    std::printf("%-34s %4d clients: %8.0f calls/s  servers' CPU %.1f us/call  errors %ld\n", what,
                clients, double(calls) / wall, calls > 0 ? cpu / double(calls) * 1e6 : 0.0,
                errors.load());
}

// Call it while the servers still run, as main does, or their connections may already be closed.
// Behind pgbouncer it shows the connections the pooler holds to PostgreSQL, not those the servers
// hold to the pooler. A query that gives no row returns -1.
int pgConnections(const appserver::Database& db, const QString& name)
{
    QSqlQuery q(db.threadConnection());
    q.exec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = '%1'").arg(name));
    return q.next() ? q.value(0).toInt() - 1 : -1; // less the asking connection
}

// Starts n servers on the same database URL. The returned vector owns them, so they last as long
// as the caller keeps it; if one fails to start, the exception destroys those already started.
std::vector<std::unique_ptr<harness::ServerProcess>> startServers(int n, const QString& url,
                                                                  const QStringList& extra)
{
    std::vector<std::unique_ptr<harness::ServerProcess>> out;
    // Another build (CBP_SERVER_BINARY, e.g. an older one) may not know --trusted-proxy.
    const QString program = qEnvironmentVariable("CBP_SERVER_BINARY");
    QStringList args{QStringLiteral("--test-echo"),
                     QStringLiteral("--quiet"),
                     QStringLiteral("--max-instances"),
                     QStringLiteral("0"),
                     QStringLiteral("--max-connections-per-address"),
                     QStringLiteral("0")};
    if (program.isEmpty())
        args << QStringLiteral("--trusted-proxy") << QStringLiteral("127.0.0.1");
    // CBP_BENCH_PIN=1: each server on two cores of its own (2 workers, 1 I/O thread), as if
    // each had a small machine, so that more servers have more cores.
    const bool pin = qEnvironmentVariableIntValue("CBP_BENCH_PIN") > 0;
    if (pin)
        args << QStringLiteral("--threads") << QStringLiteral("2") << QStringLiteral("--io-threads")
             << QStringLiteral("1");
    for (int i = 0; i < n; ++i) {
        out.push_back(std::make_unique<harness::ServerProcess>(harness::ProcessOptions{
            url, args + extra, harness::DemoSize{}, program, {}}));
        if (!out.back()->running())
            throw std::runtime_error(out.back()->errors().toStdString());
        // The server is already running, so -a is needed to move all its existing threads; later
        // ones inherit the mask. Server i gets cores 2i and 2i+1, so three servers take 0,1, then
        // 2,3, then 4,5.
        if (pin) {
            QProcess taskset;
            taskset.start(QStringLiteral("taskset"),
                          {QStringLiteral("-a"), QStringLiteral("-p"), QStringLiteral("-c"),
                           QStringLiteral("%1,%2").arg(2 * i).arg(2 * i + 1),
                           QString::number(out.back()->processId())});
            taskset.waitForFinished();
        }
    }
    return out;
}

std::vector<qint64> pidsOf(const std::vector<std::unique_ptr<harness::ServerProcess>>& s)
{
    std::vector<qint64> p;
    for (const auto& x : s)
        p.push_back(x->processId());
    return p;
}

std::vector<int> portsOf(const std::vector<std::unique_ptr<harness::ServerProcess>>& s)
{
    std::vector<int> p;
    for (const auto& x : s)
        p.push_back(x->port());
    return p;
}

// Three disbursements on disjoint loan ranges of the demo company, sent at once.
void disjointRuns(const char* what, int port, int loans, int round)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, and thread k writes only slot k, so no lock is needed; the
    // totals are read after the joins. A result still at -1 means that the call never returned.
    std::vector<int> results(3, -1), paid(3, 0);
    std::vector<QString> texts(3);
    const auto started = Clock::now();
    for (int k = 0; k < 3; ++k)
        threads.emplace_back([&, k] {
            try {
                int run = 0;
                // Unlike in echo, signing in happens inside the timed part. Each thread has its
                // own session and run number.
                auto c = signedIn(port, harness::demoUser(), harness::demoPassword(), &run);
                // The ranges are half-open so that no loan falls into two of them: with 20000
                // loans they are 0 to 19999, 20000 to 39999 and 40000 to 59999.
                const QString selection =
                    QStringLiteral("SELECT * FROM BP_EMPRE WHERE EST_PRES = 'A' AND RMT_PRES >= %1 "
                                   "AND RMT_PRES < %2")
                        .arg(k * loans)
                        .arg((k + 1) * loans);
                // The input holds company, run number, selection, date and an amount of 1 per
                // loan. The date moves with the round: 1 January 2030 for round 0, 2 January for
                // round 1.
                rtl::VariantList args{
                    rtl::Variant::arrayOf({rtl::Variant(1), rtl::Variant(run),
                                           rtl::Variant(selection),
                                           rtl::Variant::fromDate(rtl::encodeDate(2030, 1,
                                                                                  1 + round)),
                                           rtl::Variant(rtl::Currency::fromInt(1))}),
                    rtl::Variant(), rtl::Variant(QString())};
                results[size_t(k)] = c->call(QStringLiteral("Procesar"), args).toInt();
                // Without an output array the count stays 0, so that run adds nothing to the
                // total.
                if (args[1].isArray())
                    paid[size_t(k)] = args[1].at(args[1].arrayLowBound() + 2).toInt();
                texts[size_t(k)] = args[2].toStringOrEmpty();
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would end the process, so its text is
                // kept for the printed line instead.
                texts[size_t(k)] = QString::fromLocal8Bit(e.what());
            }
        });
    for (auto& t : threads)
        t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    // The wall time ends with the slowest of the three, so the rate is that of all three together:
    // 60000 loans in 5 s print as 12000 loans/s.
    const int total = paid[0] + paid[1] + paid[2];
    std::printf("%-34s 3 disjoint runs at once: %d loans in %.2f s (%.0f loans/s); results %d %d "
                "%d %s\n",
                what, total, wall, double(total) / wall, results[0], results[1], results[2],
                qPrintable(texts[0] + texts[1] + texts[2]));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering shows each result as soon as it is printed, even when the output goes to a
    // pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Must come before any other libsodium call. It returns 1 when already initialised, so only a
    // negative value is a failure.
    if (sodium_init() < 0)
        return 1;
    if (!harness::pgServer().available() || harness::nginxProgram().isEmpty() ||
        harness::pgbouncerProgram().isEmpty()) {
        std::fprintf(stderr, "needs the PostgreSQL test cluster, nginx and pgbouncer\n");
        return 1;
    }
    const double seconds = envInt("CBP_BENCH_SECONDS", 3);
    const int clients = envInt("CBP_BENCH_CLIENTS", 500);
    const int loans = envInt("CBP_BENCH_LOANS", 20000);
    try {
        // Declared first and so destroyed last, after the pooler and the direct connection that
        // use the database.
        harness::ServerDatabase data(true, QStringLiteral("scalebench"));
        data.dropOnExit();
        // Goes past pgbouncer, so filling the data and counting connections don't take one from
        // the pool being measured.
        const appserver::Database direct(appserver::DatabaseUrl::parse(data.url()));
        harness::fillSignInData(direct);
        harness::Pgbouncer bouncer;
        const QString pooled = bouncer.url(data.pgName());
        {
            // The block ends this server before the pgbouncer runs begin, so its direct
            // connections aren't left over in their counts.
            auto one = startServers(1, data.url(), {});
            echo("one server, no proxy, direct PG", one[0]->port(), clients, seconds, pidsOf(one));
            std::printf("  PostgreSQL connections: %d\n", pgConnections(direct, data.pgName()));
        }
        for (int n = 1; n <= 3; ++n) {
            auto servers = startServers(n, pooled, {});
            // The same server is measured again through nginx just below, so the difference
            // between the two lines is the proxy's cost.
            if (n == 1)
                echo("one server, no proxy, pgbouncer", servers[0]->port(), clients, seconds,
                     pidsOf(servers));
            harness::Nginx nginx(portsOf(servers), 4);
            echo(qPrintable(QStringLiteral("nginx over %1 server(s), pgbouncer").arg(n)),
                 nginx.port(), clients, seconds, pidsOf(servers));
            std::printf("  PostgreSQL connections: %d\n", pgConnections(direct, data.pgName()));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    try {
        // The disbursements: the demo data of 3 x loans loans in company 1 (about 80 %).
        harness::ServerDatabase data(true, QStringLiteral("scaleruns"));
        data.dropOnExit();
        const appserver::Database direct(appserver::DatabaseUrl::parse(data.url()));
        appserver::demo::DemoOptions o;
        // Enough loans for the three ranges: with 20000 each, 75000 are created, and 80 % of them
        // is 60000. Multiplying before dividing keeps the integer rounding small.
        o.loans = loans * 3 * 5 / 4;
        o.employees = 2000;
        harness::seedDemo(direct, o);
        harness::Pgbouncer bouncer;
        // The second round pays the same loans again on another date.
        int round = 0;
        // Both passes send the same three runs to the same database, so the change in rate comes
        // from going from one server to three.
        for (int n : {1, 3}) {
            auto servers = startServers(n, bouncer.url(data.pgName()), {});
            harness::Nginx nginx(portsOf(servers), 4);
            disjointRuns(qPrintable(QStringLiteral("nginx over %1 server(s), pgbouncer").arg(n)),
                         nginx.port(), loans, round++);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
