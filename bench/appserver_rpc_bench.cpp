// A signed-in late-bound call (SDCOMConnection -> nbpdecom-server core -> TestEcho) against a
// raw HTTP echo of a body of the same size with the same library and settings.
#include <map>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sodium.h>

#include "appserver/core/database.h"
#include "appserver/core/log.h"
#include "appserver/core/server.h"
#include "appserver/core/testecho.h"
#include "appserver/protocol/messages.h"
#include "appserver/protocol/variant_json.h"
#include "host/remote/sdcomconnection.h"

namespace {

const QString kPassword = QStringLiteral("bench-clave");

void prepareDatabase(const appserver::Database& db)
{
    db.ensureSchema();
    QSqlDatabase c = db.threadConnection();
    char hash[crypto_pwhash_STRBYTES];
    crypto_pwhash_str(hash, "bench-clave", 11, crypto_pwhash_OPSLIMIT_MIN,
                      crypto_pwhash_MEMLIMIT_MIN);
    QSqlQuery q(c);
    q.exec(QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('NBPDECOM', 'x')"));
    q.exec(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (1, 'x')"));
    q.prepare(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, HAS_CLAV) "
                             "VALUES ('BENCH', 'x', ?)"));
    q.addBindValue(QString::fromLatin1(hash));
    q.exec();
    q.exec(QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES ('BENCH', 1)"));
}

struct RpcFixture {
    QTemporaryDir dir;
    std::unique_ptr<appserver::Database> db;
    appserver::Registry registry;
    std::unique_ptr<appserver::Server> server;
    hostfw::SDCOMConnection connection;

    RpcFixture()
    {
        appserver::setLogEnabled(false);
        db = std::make_unique<appserver::Database>(
            appserver::DatabaseUrl::parse(dir.filePath(QStringLiteral("bench.sqlite"))));
        prepareDatabase(*db);
        appserver::registerTestEcho(registry);
        appserver::ServerOptions o;
        o.port = 0;
        o.threads = 4;
        server = std::make_unique<appserver::Server>(o, registry, db.get());
        server->start();
        connection.setComputerName(QStringLiteral("127.0.0.1:%1").arg(server->port()));
        connection.setServerGUID(QLatin1String(protocol::kClassicServer.classId));
        connection.setServerName(QLatin1String(protocol::kClassicServer.progId));
        rtl::Variant login = rtl::Variant::arrayOf(
            {rtl::Variant("A"), rtl::Variant("BENCH"), rtl::Variant(kPassword), rtl::Variant("U"),
             rtl::Variant(1), rtl::Variant("NBpDecom"), rtl::Variant("127.0.0.1"),
             rtl::Variant("DCOM"), rtl::Variant("N")});
        rtl::Variant out = rtl::Variant::createArray(0, -1), err{QString()};
        if (connection.appServer().call(QStringLiteral("ProgramLogin"), login, out, err).toInt())
            throw std::runtime_error(err.toStringOrEmpty().toStdString());
    }
};

// The arguments of the measured call: company, session, a statement, a date, an amount.
rtl::VariantList callArgs()
{
    return {rtl::Variant(1), rtl::Variant(4711),
            rtl::Variant(QStringLiteral("SELECT * FROM BP_EMPRE WHERE EST_PRES = 'A'")),
            rtl::Variant::fromDate(45300.0),
            rtl::Variant(rtl::Currency::fromScaled(1500000000))};
}

void BM_SignedInCall(benchmark::State& state)
{
    static RpcFixture f;
    rtl::VariantList args = callArgs();
    for (auto _ : state) {
        const rtl::Variant r = f.connection.appServer().call(QStringLiteral("TestEcho"), args[0],
                                                             args[1], args[2], args[3], args[4]);
        benchmark::DoNotOptimize(r);
    }
}

// Same body size as the call's request, echoed back by a bare handler.
void BM_RawHttpEcho(benchmark::State& state)
{
    static httplib::Server server;
    static int port = [] {
        server.new_task_queue = [] { return new httplib::ThreadPool(4); };
        server.set_tcp_nodelay(true);
        server.set_keep_alive_max_count(1u << 30);
        server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "application/json");
        });
        const int p = server.bind_to_any_port("127.0.0.1");
        std::thread([] { server.listen_after_bind(); }).detach();
        return p;
    }();
    const nlohmann::json params{{"token", std::string(64, 'f')}, {"method", "TestEcho"},
                                {"args", protocol::toJson(callArgs())}};
    const std::string body = protocol::dump(protocol::makeRequest(protocol::kCall, params, 1));
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    client.set_decompress(false);
    for (auto _ : state) {
        auto res = client.Post("/echo", body, "application/json");
        if (!res || res->body.size() != body.size())
            state.SkipWithError("echo failed");
        benchmark::DoNotOptimize(res);
    }
}

BENCHMARK(BM_RawHttpEcho)->MinTime(1.0);
BENCHMARK(BM_SignedInCall)->MinTime(1.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs)
            if (r.aggregate_name.empty() || r.aggregate_name == "median") {
                const std::string name = r.benchmark_name();
                times[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto raw = reporter.times.find("BM_RawHttpEcho");
    const auto rpc = reporter.times.find("BM_SignedInCall");
    if (raw != reporter.times.end() && rpc != reporter.times.end() && raw->second > 0)
        std::printf("signed-in call / raw HTTP echo = %.3f (target <= 1.25)\n",
                    rpc->second / raw->second);
    benchmark::Shutdown();
    return 0;
}
