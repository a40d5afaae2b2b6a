// The server process under many clients over loopback: calls per second and p99 latency of a
// signed-in TestEcho at 1, 64 and 500 keep-alive clients, then the server's resident memory
// and a call's latency with 10,000 idle connections open. Each run also gives the server's CPU
// time per call (user and system, from /proc), steadier than the rate on a shared machine.
// CBP_SERVER_BINARY=path measures another build of the server, CBP_SERVER_ARGS adds to its
// command line; CBP_BENCH_SECONDS=n sets each run's length (3).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include "appserver/core/http_server.h"
#include "protocol/client.h"
#include "protocol/messages.h"
#include "rtl/errors.h"
#include "tests/support/harness/server_data.h"
#include "tests/support/harness/server_process.h"
#include "tests/support/harness/signin.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server over its own sign-in data, with TestEcho and no limit of instances or connections
// per address (every client comes from loopback).
class Server : public harness::EchoServerProcess {
public:
    Server()
        : harness::EchoServerProcess(QStringList{QStringLiteral("--max-instances"),
                                                 QStringLiteral("0"),
                                                 QStringLiteral("--max-connections-per-address"),
                                                 QStringLiteral("0")} +
                                         qEnvironmentVariable("CBP_SERVER_ARGS")
                                             .split(QLatin1Char(' '), Qt::SkipEmptyParts),
                                     qEnvironmentVariable("CBP_SERVER_BINARY"))
    {
    }
};

std::unique_ptr<protocol::Client> signedIn(int port)
{
    protocol::Endpoint e;
    e.port = port;
    e.readTimeoutSec = 60; // a server that cannot answer shows as errors, not as a hang
    auto c = std::make_unique<protocol::Client>(e);
    c->connect(QLatin1String(protocol::kClassicServer.classId),
               QLatin1String(protocol::kClassicServer.progId));
    rtl::VariantList login{harness::loginArray(QStringLiteral("ANA"), harness::kAnaPassword, 1,
                                               harness::kProgram),
                           rtl::Variant::createArray(0, -1), rtl::Variant(QString())};
    if (c->call(QStringLiteral("ProgramLogin"), login).toInt() != 0)
        throw std::runtime_error(login[2].toStringOrEmpty().toStdString());
    return c;
}

rtl::VariantList callArgs()
{
    return {rtl::Variant(1), rtl::Variant(4711),
            rtl::Variant(QStringLiteral("SELECT * FROM BP_EMPRE WHERE EST_PRES = 'A'")),
            rtl::Variant::fromDate(45300.0), rtl::Variant(rtl::Currency::fromScaled(1500000000))};
}

// CPU seconds the process has used (user and system), from /proc; -1 when unreadable.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

void clients(const Server& server, int n, double seconds)
{
    const int port = server.port();
    std::vector<std::unique_ptr<protocol::Client>> cs;
    for (int i = 0; i < n; ++i)
        cs.push_back(signedIn(port));
    std::vector<std::vector<float>> latencies(static_cast<size_t>(n));
    std::vector<int> errors(static_cast<size_t>(n), 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            auto& mine = latencies[size_t(i)];
            mine.reserve(200000);
            while (!go)
                std::this_thread::yield();
            const auto end = Clock::now() + std::chrono::duration<double>(seconds);
            for (auto now = Clock::now(); now < end;) {
                rtl::VariantList args = callArgs();
                try {
                    cs[size_t(i)]->call(QStringLiteral("TestEcho"), args);
                } catch (const rtl::Exception&) {
                    ++errors[size_t(i)];
                }
                const auto after = Clock::now();
                mine.push_back(std::chrono::duration<float, std::micro>(after - now).count());
                now = after;
            }
        });
    }
    const double cpuBefore = cpuSeconds(server.processId());
    const auto started = Clock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = cpuSeconds(server.processId()) - cpuBefore;
    std::vector<float> all;
    int errs = 0, idleClients = 0;
    for (int i = 0; i < n; ++i) {
        all.insert(all.end(), latencies[size_t(i)].begin(), latencies[size_t(i)].end());
        errs += errors[size_t(i)];
        idleClients += latencies[size_t(i)].empty();
    }
    std::sort(all.begin(), all.end());
    const auto pct = [&](double p) {
        return all.empty() ? 0.0 : double(all[size_t(p * double(all.size() - 1))]) / 1000.0;
    };
    std::printf("%4d clients: %8.0f calls/s  p50 %7.2f ms  p99 %7.2f ms  max %7.1f ms  "
                "errors %d  clients without a call %d  server CPU %.1f us/call\n",
                n, double(all.size()) / wall, pct(0.5), pct(0.99), pct(1.0), errs, idleClients,
                all.empty() ? 0.0 : cpu / double(all.size()) * 1e6);
}

void idleConnections(const Server& server, int n)
{
    appserver::raiseOpenFileLimit();
    const double before = server.rssMiB();
    std::vector<int> fds;
    const auto started = Clock::now();
    for (int i = 0; i < n; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(server.port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            std::printf("idle connection %d failed\n", i);
            if (fd >= 0)
                ::close(fd);
            break;
        }
        fds.push_back(fd);
    }
    const double opening = std::chrono::duration<double>(Clock::now() - started).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto c = signedIn(server.port());
    double worst = 0;
    for (int i = 0; i < 20; ++i) {
        rtl::VariantList args = callArgs();
        const auto t = Clock::now();
        c->call(QStringLiteral("TestEcho"), args);
        worst = std::max(worst,
                         std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    std::printf("%zu idle connections (opened in %.2f s): slowest signed-in call %.2f ms, "
                "server RSS %.0f MiB (%.0f MiB before)\n",
                fds.size(), opening, worst, server.rssMiB(), before);
    for (int fd : fds)
        ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured
    if (sodium_init() < 0)
        return 1;
    const double seconds = qEnvironmentVariableIsSet("CBP_BENCH_SECONDS")
                               ? qEnvironmentVariable("CBP_BENCH_SECONDS").toDouble()
                               : 3.0;
    try {
        {
            Server server;
            if (server.port() <= 0)
                return 1;
            for (int n : {1, 64, 500})
                clients(server, n, seconds);
        }
        Server server;
        idleConnections(server, 10000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
