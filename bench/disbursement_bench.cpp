// The disbursement run (Procesar through the real server on loopback) on CBP_BENCH_LOANS active
// loans (100,000 unless set), on SQLite (WAL) and PostgreSQL, against the set-based limit
// measured in the same run: one INSERT ... SELECT of the same movement rows (every column the
// run writes) and one UPDATE computing the same values, in one transaction. Each is timed over
// CBP_BENCH_ROUNDS rounds (3 unless set), the run's each right after one of the limit's (Run
// alone measures both; SetBased alone only the limit); the minimum and the median are printed,
// and a `ratio` line per database: the limit's minimum time / the run's minimum time.
// Every round of both starts from an empty movement table and a vacuumed loan table (outside
// the timing), so that both do the same work.
// Beside it, the preview of the same input (DtsPBpPrevia, every row to the client) and the
// reversal of a run (Reversar), each timed against the run: a `time` line per database.
// PostgreSQL runs only when CBP_PG_HOST (CBP_PG_PORT, CBP_PG_USER) names a server.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>

#include <benchmark/benchmark.h>

#include "appserver/services/demo/demo_data.h"
#include "host/data/sclientdataset.h"
#include "host/remote/sdcomconnection.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "tests/support/harness/inprocess_server.h"
#include "tests/support/harness/pg_env.h"
#include "tests/support/harness/server_data.h"
#include "tests/support/harness/signin.h"

namespace {

constexpr int kFirst = 1000000;
const QString kPassword = QStringLiteral("bench-clave-desembolso");

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

const int kLoans = envInt("CBP_BENCH_LOANS", 100000);
const int kRounds = envInt("CBP_BENCH_ROUNDS", 3);

// Seconds of each round, by benchmark name.
std::map<std::string, std::vector<double>>& roundTimes()
{
    static std::map<std::string, std::vector<double>> t;
    return t;
}

// Each run round's ratio against the limit round just before it, by database.
std::map<std::string, std::vector<double>>& pairedRatios()
{
    static std::map<std::string, std::vector<double>> r;
    return r;
}

// Times one round of body for the benchmark's own table and for the summary.
template <typename F>
void timed(benchmark::State& state, const char* what, bool pg, F&& body)
{
    const auto started = std::chrono::steady_clock::now();
    body();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(s);
    roundTimes()[std::string(what) + (pg ? "/PG" : "/SQLite")].push_back(s);
}

void exec(QSqlDatabase db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q(db);
    const bool ok = values.isEmpty() ? q.exec(sql) : [&] {
        q.prepare(sql);
        for (const auto& v : values)
            q.addBindValue(v);
        return q.exec();
    }();
    if (!ok)
        throw std::runtime_error(QString(sql + QStringLiteral(": ") + q.lastError().text())
                                     .toStdString());
}

// A server over its own database with kLoans active loans of company 1.
struct Backend {
    harness::ServerDatabase file;
    harness::InProcessServer server;

    explicit Backend(bool pg)
        : file(pg, pg ? QStringLiteral("disb_bench") : QStringLiteral("desembolso.sqlite")),
          server(file.url())
    {
        file.dropOnExit();
        appserver::registerServices(server.registry());
        appserver::demo::DemoOptions o;
        o.loans = 10;
        o.employees = 4;
        o.password = kPassword;
        harness::seedDemo(server.database(), o);
        QSqlDatabase db = connection();
        exec(db,
             QStringLiteral("INSERT INTO BP_EMPRE (COD_EMPR, RMT_PRES, COD_EMPL, FEC_DESE, "
                            "NUM_CUOT, CUO_PAGA, VAL_PRES, SAL_PRES, SAL_CAPI, TMV_DECI, VAL_CUOT, "
                            "EST_PRES, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, 10000000, "
                            "'2024-01-15 00:00:00.000', 24, 3, 1000000, 1000000, 1000000, 0.01, "
                            "0, 'A', 'BENCH', '2024-01-02 08:00:00.000', 'A')"),
             {kFirst});
        exec(db,
             QStringLiteral(
                 "INSERT INTO BP_EMPRE (COD_EMPR, RMT_PRES, COD_EMPL, FEC_DESE, NUM_CUOT, "
                 "CUO_PAGA, VAL_PRES, SAL_PRES, SAL_CAPI, TMV_DECI, VAL_CUOT, EST_PRES, "
                 "ACT_USUA, ACT_HORA, ACT_ESTA) "
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                 "SELECT t.COD_EMPR, t.RMT_PRES + n.i, t.COD_EMPL, t.FEC_DESE, t.NUM_CUOT, "
                 "t.CUO_PAGA + (n.i % 12), t.VAL_PRES, t.SAL_PRES + n.i, t.SAL_CAPI + n.i, "
                 "(n.i % 3) * 0.005, t.VAL_CUOT, t.EST_PRES, t.ACT_USUA, t.ACT_HORA, t.ACT_ESTA "
                 "FROM n, BP_EMPRE t WHERE t.COD_EMPR = 1 AND t.RMT_PRES = ?"),
             {kLoans - 1, kFirst});
        if (pg)
            exec(db, QStringLiteral("ANALYZE"));
        appserver::ServerOptions options;
        options.threads = 4;
        server.start(options);
    }
    bool pg() const { return file.pg(); }
    QSqlDatabase connection() const { return server.database().threadConnection(); }
};

std::map<bool, std::unique_ptr<Backend>>& backends()
{
    static std::map<bool, std::unique_ptr<Backend>> b;
    return b;
}

Backend& backend(bool pg)
{
    auto& b = backends()[pg];
    if (!b)
        b = std::make_unique<Backend>(pg);
    return *b;
}

void resetMovements(Backend& b)
{
    QSqlDatabase db = b.connection();
    exec(db, QStringLiteral("DELETE FROM BP_MVDES"));
    // Each iteration is a disbursement of its own, not a repeat the server would refuse.
    exec(db, QStringLiteral("DELETE FROM BP_DESEM"));
    if (!b.pg()) {
        exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    } else {
        // The rows the last round updated are dead: without this every round would start from
        // a larger table than the one before.
        exec(db, QStringLiteral("VACUUM ANALYZE BP_MVDES"));
        exec(db, QStringLiteral("VACUUM ANALYZE BP_EMPRE"));
    }
}

// The limit: the same rows and values computed by the database in two statements and one
// commit, the movement's before and after values included. One round, timed under "SetBased".
void limitRound(benchmark::State* state, Backend& b)
{
    const bool pg = b.pg();
    QSqlDatabase db = b.connection();
    const QString newInstalment =
        pg ? QStringLiteral(
                 "ROUND(CAST(CASE WHEN TMV_DECI = 0 THEN (SAL_CAPI + 1.5) / (NUM_CUOT - CUO_PAGA) "
                 "ELSE (SAL_CAPI + 1.5) * TMV_DECI / (1 - POWER(1 + TMV_DECI, -(NUM_CUOT - CUO_PAGA))) "
                 "END AS NUMERIC), 2)")
           : QStringLiteral(
                 "ROUND(CASE WHEN TMV_DECI = 0 THEN (SAL_CAPI + 1.5) / (NUM_CUOT - CUO_PAGA) "
                 "ELSE (SAL_CAPI + 1.5) * TMV_DECI / (1 - POWER(1 + TMV_DECI, -(NUM_CUOT - CUO_PAGA))) "
                 "END, 2)");
    const QString where =
        QStringLiteral("COD_EMPR = 1 AND EST_PRES = 'A' AND RMT_PRES BETWEEN %1 AND %2 "
                       "AND FEC_DESE <= '2024-06-30 00:00:00.000' AND NUM_CUOT - CUO_PAGA > 0")
            .arg(kFirst)
            .arg(kFirst + kLoans - 1);
    const QString day = pg ? QStringLiteral("CAST('2024-06-30 00:00:00' AS timestamp)")
                           : QStringLiteral("'2024-06-30 00:00:00.000'");
    resetMovements(b);
    const auto body = [&] {
        if (!db.transaction())
            throw std::runtime_error("begin");
        exec(db, QStringLiteral(
                     "INSERT INTO BP_MVDES (COD_EMPR, RMT_PRES, RMT_IPRO, FEC_PROC, VAL_DESE, "
                     "SAL_ANTE, SAL_NUEV, ACT_USUA, ACT_HORA, ACT_ESTA, RMT_DESE, EST_MOVI, "
                     "VPR_ANTE, VPR_NUEV, SPR_ANTE, SPR_NUEV, SCA_ANTE, SCA_NUEV, VCU_ANTE, "
                     "VCU_NUEV, FPR_ANTE, FPR_NUEV) SELECT COD_EMPR, RMT_PRES, 1, %1, 1.5, "
                     "SAL_PRES, SAL_PRES + 1.5, 'BENCH', '2024-06-30 10:00:00.000', 'A', 1, "
                     "'V', VAL_PRES, VAL_PRES + 1.5, SAL_PRES, SAL_PRES + 1.5, SAL_CAPI, "
                     "SAL_CAPI + 1.5, VAL_CUOT, %2, FEC_PROC, %1 FROM BP_EMPRE WHERE ")
                         .arg(day, newInstalment) +
                     where);
        exec(db, QStringLiteral("UPDATE BP_EMPRE SET VAL_CUOT = %1, VAL_PRES = VAL_PRES + 1.5, "
                                "SAL_PRES = SAL_PRES + 1.5, SAL_CAPI = SAL_CAPI + 1.5, "
                                "FEC_PROC = %2, ACT_USUA = 'BENCH', "
                                "ACT_HORA = '2024-06-30 10:00:00.000', ACT_ESTA = 'A' WHERE ")
                         .arg(newInstalment, day) +
                     where);
        if (!db.commit())
            throw std::runtime_error("commit");
    };
    if (state) {
        state->ResumeTiming();
        timed(*state, "SetBased", pg, body);
        state->PauseTiming();
    } else {
        const auto started = std::chrono::steady_clock::now();
        body();
        roundTimes()[std::string("SetBased") + (pg ? "/PG" : "/SQLite")].push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
}

// The page cache the run takes while it works, on the limit's connection too, so that both
// work with the same memory.
struct LimitCache {
    Backend& b;
    explicit LimitCache(Backend& backend) : b(backend)
    {
        if (!b.pg())
            exec(b.connection(), QStringLiteral("PRAGMA cache_size = -65536"));
    }
    ~LimitCache()
    {
        if (!b.pg())
            exec(b.connection(), QStringLiteral("PRAGMA cache_size = -2000"));
    }
};

// The limit alone.
void BM_SetBased(benchmark::State& state, bool pg)
{
    Backend& b = backend(pg);
    const LimitCache cache(b);
    for (auto _ : state) {
        state.PauseTiming();
        limitRound(&state, b);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLoans);
}

// Procesar through the protocol: sign-in once, then one run per iteration, each after a round
// of the limit (untimed here, recorded under "SetBased"): the machine's speed drifts over
// seconds, and the two measured side by side see the same machine.
void BM_Run(benchmark::State& state, bool pg)
{
    Backend& b = backend(pg);
    std::unique_ptr<hostfw::SDCOMConnection> connection;
    rtl::Variant out;
    try {
        connection = harness::signedIn(b.server.computerName(), QStringLiteral("DEMO"), kPassword,
                                       1, harness::kProgram, &out);
    } catch (const rtl::Exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    hostfw::SDCOMConnection& c = *connection;
    const int run = out.at(6).toInt();
    const QString selection = QStringLiteral("SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'\n"
                                             "AND RMT_PRES BETWEEN %1 AND %2")
                                  .arg(kFirst)
                                  .arg(kFirst + kLoans - 1);
    const LimitCache cache(b);
    for (auto _ : state) {
        state.PauseTiming();
        limitRound(nullptr, b);
        resetMovements(b);
        state.ResumeTiming();
        rtl::Variant in =
            rtl::Variant::arrayOf({rtl::Variant(1), rtl::Variant(run), rtl::Variant(selection),
                                   rtl::Variant::fromDate(rtl::encodeDate(2024, 6, 30)),
                                   rtl::Variant(rtl::Currency::fromScaled(15000))});
        rtl::Variant o = rtl::Variant::createArray(0, -1), e{QString()};
        int status = 0;
        timed(state, "Run", pg,
              [&] { status = c.appServer().call(QStringLiteral("Procesar"), in, o, e).toInt(); });
        if (status != 0) {
            state.SkipWithError(e.toStringOrEmpty().toUtf8().constData());
            return;
        }
        const std::string db = pg ? "PG" : "SQLite";
        pairedRatios()[db].push_back(roundTimes()["SetBased/" + db].back() /
                                     roundTimes()["Run/" + db].back());
    }
    state.SetItemsProcessed(state.iterations() * kLoans);
}

struct BenchSession {
    std::unique_ptr<hostfw::SDCOMConnection> connection;
    int run = 0;
};

BenchSession benchSignIn(Backend& b)
{
    BenchSession s;
    rtl::Variant out;
    s.connection = harness::signedIn(b.server.computerName(), QStringLiteral("DEMO"), kPassword, 1,
                                     harness::kProgram, &out);
    s.run = out.at(6).toInt();
    return s;
}

QString benchSelection()
{
    return QStringLiteral("SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'\n"
                          "AND RMT_PRES BETWEEN %1 AND %2")
        .arg(kFirst)
        .arg(kFirst + kLoans - 1);
}

int procesar(hostfw::SDCOMConnection& c, int run, rtl::Variant& o, rtl::Variant& e)
{
    rtl::Variant in = rtl::Variant::arrayOf({rtl::Variant(1), rtl::Variant(run),
                                             rtl::Variant(benchSelection()),
                                             rtl::Variant::fromDate(rtl::encodeDate(2024, 6, 30)),
                                             rtl::Variant(rtl::Currency::fromScaled(15000))});
    o = rtl::Variant::createArray(0, -1);
    e = rtl::Variant(QString());
    return c.appServer().call(QStringLiteral("Procesar"), in, o, e).toInt();
}

// DtsPBpPrevia of the run's input, every row read by the client dataset.
void BM_Preview(benchmark::State& state, bool pg)
{
    Backend& b = backend(pg);
    const BenchSession s = benchSignIn(b);
    for (auto _ : state) {
        state.PauseTiming();
        resetMovements(b);
        state.ResumeTiming();
        SClientDataSet rows;
        rows.setRemoteServer(s.connection.get());
        rows.setProviderName(QStringLiteral("DtsPBpPrevia"));
        rows.params().createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
        rows.params()
            .createParam(ftString, QStringLiteral("PST_TXT_SELE"))
            .setAsString(benchSelection());
        rows.params()
            .createParam(ftDateTime, QStringLiteral("PDT_FEC_PROC"))
            .setAsDateTime(rtl::encodeDate(2024, 6, 30));
        rows.params()
            .createParam(ftCurrency, QStringLiteral("PCU_VAL_DESE"))
            .setAsCurrency(rtl::Currency::fromScaled(15000));
        timed(state, "Preview", pg, [&] { rows.open(); });
        if (rows.recordCount() != kLoans) {
            state.SkipWithError("the preview did not give every loan");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kLoans);
}

// Reversar of a run made outside the timing.
void BM_Reverse(benchmark::State& state, bool pg)
{
    Backend& b = backend(pg);
    const BenchSession s = benchSignIn(b);
    for (auto _ : state) {
        state.PauseTiming();
        resetMovements(b);
        rtl::Variant o, e;
        if (procesar(*s.connection, s.run, o, e) != 0) {
            state.SkipWithError(e.toStringOrEmpty().toUtf8().constData());
            return;
        }
        const int id = o.at(5).toInt();
        state.ResumeTiming();
        rtl::Variant in = rtl::Variant::arrayOf({rtl::Variant(1), rtl::Variant(s.run),
                                                 rtl::Variant(id)});
        rtl::Variant out = rtl::Variant::createArray(0, -1), err{QString()};
        int status = 0;
        timed(state, "Reverse", pg, [&] {
            status =
                s.connection->appServer().call(QStringLiteral("Reversar"), in, out, err).toInt();
        });
        if (status != 0 || out.at(2).toInt() != kLoans) {
            state.SkipWithError(err.toStringOrEmpty().toUtf8().constData());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kLoans);
}

double minimum(const std::vector<double>& t)
{
    return *std::min_element(t.begin(), t.end());
}

double median(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
}

const std::vector<double>* times(const std::string& name)
{
    const auto it = roundTimes().find(name);
    return it == roundTimes().end() || it->second.empty() ? nullptr : &it->second;
}

void printSummary()
{
    std::printf("\n%d loans, %d rounds each; seconds, minimum / median:\n", kLoans, kRounds);
    for (const auto& [name, t] : roundTimes())
        std::printf("  %-16s %8.3f / %8.3f\n", name.c_str(), minimum(t), median(t));
    std::printf("\nRun against the set-based limit (one INSERT ... SELECT of the movements and one "
                "UPDATE of the loans, one commit), limit time / run time, minimum of the rounds "
                "(1.00 = the limit; 0.80 required):\n");
    for (const char* db : {"SQLite", "PG"}) {
        const auto* limit = times(std::string("SetBased/") + db);
        const auto* run = times(std::string("Run/") + db);
        if (!limit || !run)
            continue;
        std::printf("ratio %-6s %5.2f  (run %.2f s, set-based %.2f s per %d loans)\n", db,
                    minimum(*limit) / minimum(*run), minimum(*run), minimum(*limit), kLoans);
    }
    std::printf("\nEach run round against the limit round just before it, the median of those "
                "ratios (less moved by the machine's drift than the minimums):\n");
    for (const auto& [db, r] : pairedRatios())
        std::printf("paired %-6s %5.2f  (%zu rounds, %.2f to %.2f)\n", db.c_str(), median(r),
                    r.size(), *std::min_element(r.begin(), r.end()),
                    *std::max_element(r.begin(), r.end()));
    std::printf("\nPreview and reversal against the run, run time / their time (1.00 = the "
                "run's time):\n");
    for (const char* db : {"SQLite", "PG"}) {
        const auto* run = times(std::string("Run/") + db);
        if (!run)
            continue;
        for (const char* what : {"Preview", "Reverse"}) {
            const auto* t = times(std::string(what) + '/' + db);
            if (!t)
                continue;
            std::printf("time %-7s %-6s %5.2f  (%.2f s against the run's %.2f s per %d loans)\n",
                        what, db, minimum(*run) / minimum(*t), minimum(*t), minimum(*run), kLoans);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool pg = harness::pgServer().available();
    for (bool onPg : {false, true}) {
        if (onPg && !pg)
            continue;
        const char* db = onPg ? "PG" : "SQLite";
        benchmark::RegisterBenchmark((std::string("SetBased/") + db).c_str(), BM_SetBased, onPg)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kRounds)
            ->UseManualTime();
        benchmark::RegisterBenchmark((std::string("Run/") + db).c_str(), BM_Run, onPg)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kRounds)
            ->UseManualTime();
        benchmark::RegisterBenchmark((std::string("Preview/") + db).c_str(), BM_Preview, onPg)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kRounds)
            ->UseManualTime();
        benchmark::RegisterBenchmark((std::string("Reverse/") + db).c_str(), BM_Reverse, onPg)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kRounds)
            ->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    backends().clear();
    return 0;
}
