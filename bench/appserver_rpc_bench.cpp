// A signed-in late-bound call (SDCOMConnection -> nbpdecom-server core -> TestEcho) against a
// raw HTTP echo of a body of the same size with the same library and settings.
// Besides wall time each side's CPU per call is reported: the client's is the benchmark
// thread's, the server's the rest of the process (both servers run in it; the idle one costs
// nothing). Six rounds of each side, shuffled; the ratio is of the medians. CBP_BENCH_ITERATIONS=n
// runs a fixed count (for callgrind); CBP_BENCH_LOG=FILE logs each call there.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "appserver/core/http_server.h"
#include "appserver/core/log.h"
#include "appserver/core/server.h"
#include "appserver/core/testecho.h"
#include "appserver/core/worker_pool.h"
#include "host/remote/sdcomconnection.h"
#include "protocol/client.h"
#include "protocol/http_client.h"
#include "protocol/messages.h"
#include "protocol/variant_json.h"
#include "tests/support/harness/inprocess_server.h"
#include "tests/support/harness/server_data.h"
#include "tests/support/harness/signin.h"

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Per-call CPU of the benchmark thread and of the rest of the process, as counters.
class CpuMeter {
public:
    CpuMeter()
        : thread_(cpuSeconds(CLOCK_THREAD_CPUTIME_ID)),
          process_(cpuSeconds(CLOCK_PROCESS_CPUTIME_ID))
    {
    }
    void report(benchmark::State& state) const
    {
        const double thread = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread_;
        const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process_;
        const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
        state.counters["client_us"] = thread / n * 1e6;
        state.counters["server_us"] = (process - thread) / n * 1e6;
    }

private:
    double thread_;
    double process_;
};

struct RpcFixture {
    harness::ServerDatabase file{false, QStringLiteral("bench.sqlite")};
    harness::InProcessServer server{file.url()};
    std::unique_ptr<hostfw::SDCOMConnection> connection;

    RpcFixture()
    {
        harness::fillSignInData(server.database());
        appserver::registerTestEcho(server.registry());
        appserver::ServerOptions o;
        o.threads = 4;
        // CBP_BENCH_LOG=FILE: each call's log line written there, as a server at info level does.
        const QString log = qEnvironmentVariable("CBP_BENCH_LOG");
        server.start(o, !log.isEmpty());
        if (!log.isEmpty())
            appserver::configureLog({appserver::LogLevel::Info, log, false});
        connection = harness::signedIn(server.computerName(), QStringLiteral("ANA"),
                                       harness::kAnaPassword, 1, harness::kProgram);
    }
};

// The arguments of the measured call: company, session, a statement, a date, an amount.
rtl::VariantList callArgs()
{
    return {rtl::Variant(1), rtl::Variant(4711),
            rtl::Variant(QStringLiteral("SELECT * FROM BP_EMPRE WHERE EST_PRES = 'A'")),
            rtl::Variant::fromDate(45300.0), rtl::Variant(rtl::Currency::fromScaled(1500000000))};
}

void BM_SignedInCall(benchmark::State& state)
{
    static RpcFixture f;
    rtl::VariantList args = callArgs();
    const CpuMeter cpu;
    for (auto _ : state) {
        const rtl::Variant r = f.connection->appServer().call(QStringLiteral("TestEcho"), args[0],
                                                              args[1], args[2], args[3], args[4]);
        benchmark::DoNotOptimize(r);
    }
    cpu.report(state);
}

// Same body size as the call's request, echoed back by a bare handler on the same transport
// (I/O threads handing the body to a worker pool, which replies).
void BM_RawHttpEcho(benchmark::State& state)
{
    static appserver::WorkerPool pool(4, 512);
    static appserver::HttpServer server = [] {
        appserver::HttpOptions o;
        o.port = 0;
        o.path = "/echo";
        o.ioThreads = appserver::ServerOptions().ioThreads; // as the server's transport

        return appserver::HttpServer(o, [](std::shared_ptr<appserver::HttpExchange> e) {
            pool.trySubmit([e] { e->reply(200, e->body()); });
        });
    }();
    static const int port = [] {
        server.start();
        return server.port();
    }();
    const nlohmann::json params{{"token", std::string(64, 'f')},
                                {"method", "TestEcho"},
                                {"args", protocol::toJson(callArgs())}};
    const std::string body = protocol::dump(protocol::makeRequest(protocol::kCall, params, 1));
    protocol::Endpoint e;
    e.port = port;
    protocol::HttpClient client(e);
    const CpuMeter cpu;
    for (auto _ : state) {
        auto res = client.post("/echo", body, "application/json");
        if (res.body.size() != body.size())
            state.SkipWithError("echo failed");
        benchmark::DoNotOptimize(res);
    }
    cpu.report(state);
}

void registerBenchmarks()
{
    const long fixed = std::strtol(std::getenv("CBP_BENCH_ITERATIONS")
                                       ? std::getenv("CBP_BENCH_ITERATIONS")
                                       : "0",
                                   nullptr, 10);
    for (auto* b : {benchmark::RegisterBenchmark("BM_RawHttpEcho", BM_RawHttpEcho),
                    benchmark::RegisterBenchmark("BM_SignedInCall", BM_SignedInCall)}) {
        if (fixed > 0)
            b->Iterations(fixed);
        else
            b->MinTime(0.5)->Repetitions(6);
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs)
            if (r.aggregate_name.empty() || r.aggregate_name == "median") {
                const std::string name = r.benchmark_name();
                Side& side = sides[name.substr(0, name.find('/'))];
                side.wall = r.GetAdjustedRealTime();
                if (r.aggregate_name.empty() && (side.fastest == 0 || side.wall < side.fastest))
                    side.fastest = side.wall;
                side.client = counter(r, "client_us");
                side.server = counter(r, "server_us");
            }
        ConsoleReporter::ReportRuns(runs);
    }
    struct Side {
        double wall = 0, client = 0, server = 0, fastest = 0;
    };
    std::map<std::string, Side> sides;

private:
    static double counter(const Run& r, const char* name)
    {
        const auto it = r.counters.find(name);
        return it == r.counters.end() ? 0.0 : double(it->second);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    registerBenchmarks();
    // The two sides' rounds alternate in a shuffled order, so that a busy moment of the machine
    // weighs on both alike and the ratio of the medians holds.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto raw = reporter.sides.find("BM_RawHttpEcho");
    const auto rpc = reporter.sides.find("BM_SignedInCall");
    if (raw == reporter.sides.end() || rpc == reporter.sides.end() || raw->second.wall <= 0) {
        benchmark::Shutdown();
        return 0;
    }
    for (const auto& [name, s] : reporter.sides)
        std::printf("%-16s CPU per call: client %.1f us, server %.1f us\n", name.c_str(), s.client,
                    s.server);
    std::printf("CPU above the echo: client %+.1f us, server %+.1f us\n",
                rpc->second.client - raw->second.client, rpc->second.server - raw->second.server);
    std::printf("signed-in call / raw HTTP echo = %.3f wall (target <= 1.1); fastest rounds %.3f\n",
                rpc->second.wall / raw->second.wall, rpc->second.fastest / raw->second.fastest);
    benchmark::Shutdown();
    return 0;
}
