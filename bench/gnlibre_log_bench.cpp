// Error-log throughput on SQLite and PostgreSQL, direct and cached mode, each against the limit:
// a raw prepared INSERT of the same rows in one transaction, measured in the same run. Prints one
// `ratio <database> <mode> <value>` line per pair at the end (the cached log must reach 0.5).
// PostgreSQL runs only when CBP_PG_HOST (CBP_PG_PORT, CBP_PG_USER) names a server.
// CBP_BENCH_SQLITE_WAL=1 runs the SQLite file in WAL mode with synchronous=NORMAL (for comparison).
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include "gnlibre/UGnLibre.h"
#include "gnlibre/config.h"
#include "host/data/sdatabase.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "schema/schema.h"

namespace {

constexpr int kEntries = 500;       // rows per iteration (raw and cached)
constexpr int kDirectEntries = 200; // direct mode appends to one row: its text grows

enum class Kind { SQLite, PG };

QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString pgAdminConnection()
{
    return QStringLiteral("bench_pg_admin");
}

QString& pgDatabaseName()
{
    static QString name;
    return name;
}

bool pgAvailable()
{
    return !qEnvironmentVariable("CBP_PG_HOST").isEmpty();
}

std::map<Kind, std::unique_ptr<SDatabase>>& databases()
{
    static std::map<Kind, std::unique_ptr<SDatabase>> dbs;
    return dbs;
}

// One database per kind for the whole run, with the schema and the program master.
SDatabase* database(Kind kind)
{
    auto& slot = databases()[kind];
    if (slot)
        return slot.get();
    auto db = std::make_unique<SDatabase>();
    if (kind == Kind::SQLite) {
        db->setDriverID(QStringLiteral("SQLite"));
        db->setParam(QStringLiteral("DATABASE"), tempDir().filePath(QStringLiteral("b.db")));
    } else {
        const QString host = qEnvironmentVariable("CBP_PG_HOST");
        const QString port = qEnvironmentVariable("CBP_PG_PORT", QStringLiteral("5432"));
        const QString user = qEnvironmentVariable("CBP_PG_USER", QStringLiteral("postgres"));
        pgDatabaseName() = QStringLiteral("gnlog_bench_") +
                           QUuid::createUuid().toString(QUuid::Id128).left(10);
        {
            QSqlDatabase admin = QSqlDatabase::addDatabase("QPSQL", pgAdminConnection());
            admin.setHostName(host);
            admin.setPort(port.toInt());
            admin.setUserName(user);
            admin.setDatabaseName(QStringLiteral("postgres"));
            if (!admin.open() ||
                !QSqlQuery(admin).exec(QStringLiteral("CREATE DATABASE ") + pgDatabaseName()))
                throw rtl::EDatabaseError(admin.lastError().text());
        }
        db->setDriverID(QStringLiteral("PG"));
        db->setParam(QStringLiteral("SERVER"), host);
        db->setParam(QStringLiteral("PORT"), port);
        db->setParam(QStringLiteral("USER_NAME"), user);
        db->setParam(QStringLiteral("DATABASE"), pgDatabaseName());
    }
    db->open();
    if (kind == Kind::SQLite && qEnvironmentVariableIntValue("CBP_BENCH_SQLITE_WAL") != 0) {
        db->execSQL(QStringLiteral("PRAGMA journal_mode = WAL"));
        db->execSQL(QStringLiteral("PRAGMA synchronous = NORMAL"));
    }
    QSqlDatabase qt = db->qtDatabase();
    schema::applySchema(qt);
    db->execSQL(QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES "
                               "('NBPDECOM', 'Desembolsos')"));
    db->trace().setEnabled(false);
    slot = std::move(db);
    return slot.get();
}

void clearLog(SDatabase* db)
{
    db->execSQL(QStringLiteral("DELETE FROM GN_DLOGE"));
}

QString message(int i)
{
    return QStringLiteral("Préstamo %1: la fecha de proceso es anterior al desembolso").arg(i);
}

bool skipUnavailable(benchmark::State& state, Kind kind)
{
    if (kind == Kind::PG && !pgAvailable()) {
        state.SkipWithError("CBP_PG_HOST not set");
        return true;
    }
    return false;
}

void BM_Raw(benchmark::State& state, Kind kind)
{
    if (skipUnavailable(state, kind))
        return;
    SDatabase* db = database(kind);
    QSqlDatabase qt = db->qtDatabase();
    const QDateTime now = QDateTime::currentDateTime();
    for (auto _ : state) {
        state.PauseTiming();
        clearLog(db);
        state.ResumeTiming();
        qt.transaction();
        QSqlQuery q(qt);
        q.prepare(QStringLiteral(
            "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
            "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int i = 0; i < kEntries; ++i) {
            q.addBindValue(QStringLiteral("ADMIN"));
            q.addBindValue(now);
            q.addBindValue(QStringLiteral("A"));
            q.addBindValue(1);
            q.addBindValue(77);
            q.addBindValue(QStringLiteral("ADMIN"));
            q.addBindValue(QStringLiteral("NBPDECOM"));
            q.addBindValue(now);
            q.addBindValue(0);
            q.addBindValue(QString(QStringLiteral("<b>%1:</b>  ").arg(i) + message(i)));
            if (!q.exec())
                state.SkipWithError(q.lastError().text().toStdString().c_str());
        }
        qt.commit();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// The module's log in cached mode (applied at the end) or in direct mode.
void BM_Log(benchmark::State& state, Kind kind, bool cached)
{
    if (skipUnavailable(state, kind))
        return;
    SDatabase* db = database(kind);
    TDtmGnLibre mod;
    const int entries = cached ? kEntries : kDirectEntries;
    for (auto _ : state) {
        state.PauseTiming();
        clearLog(db);
        state.ResumeTiming();
        if (cached)
            mod.InicLogCache(QStringLiteral("NBpDecom"), 1, 77, db, QStringLiteral("ADMIN"),
                             rtl::today(), QString(), 0);
        else
            mod.InicLog(QStringLiteral("NBpDecom"), 1, 77, db, QStringLiteral("ADMIN"),
                        rtl::today(), QString(), 0);
        for (int i = 0; i < entries; ++i)
            mod.GrabarLog(rtl::Variant(i), message(i));
        if (cached)
            mod.AplicarLogCache();
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

// Keeps the entries per second of every run, to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            // With repetitions, the median stands for the benchmark.
            if (r.error_occurred ||
                (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median"))
                continue;
            const auto it = r.counters.find("items_per_second");
            if (it != r.counters.end())
                rates_[r.run_name.function_name] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const
    {
        std::printf("\nThroughput against the raw batched INSERT (1.00 = the limit):\n");
        for (const char* db : {"SQLite", "PG"}) {
            const auto raw = rates_.find(std::string("Raw/") + db);
            if (raw == rates_.end() || raw->second <= 0)
                continue;
            for (const char* mode : {"Cached", "Direct"}) {
                const auto it = rates_.find(std::string(mode) + "/" + db);
                if (it != rates_.end())
                    std::printf("ratio %-6s %-6s %6.2f  (%.0f entries/s, raw %.0f rows/s)\n", db,
                                mode, it->second / raw->second, double(it->second),
                                double(raw->second));
            }
        }
    }

private:
    std::map<std::string, double> rates_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gnlibre::setConfigRoot(tempDir().path());
    benchmark::RegisterBenchmark("Raw/SQLite", BM_Raw, Kind::SQLite)->UseRealTime();
    benchmark::RegisterBenchmark("Cached/SQLite", BM_Log, Kind::SQLite, true)->UseRealTime();
    benchmark::RegisterBenchmark("Direct/SQLite", BM_Log, Kind::SQLite, false)->UseRealTime();
    benchmark::RegisterBenchmark("Raw/PG", BM_Raw, Kind::PG)->UseRealTime();
    benchmark::RegisterBenchmark("Cached/PG", BM_Log, Kind::PG, true)->UseRealTime();
    benchmark::RegisterBenchmark("Direct/PG", BM_Log, Kind::PG, false)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    databases().clear();
    if (!pgDatabaseName().isEmpty()) {
        QSqlDatabase admin = QSqlDatabase::database(pgAdminConnection());
        QSqlQuery(admin).exec(QStringLiteral("DROP DATABASE IF EXISTS ") + pgDatabaseName() +
                              QStringLiteral(" WITH (FORCE)"));
    }
    return 0;
}
