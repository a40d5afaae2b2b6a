// Error-log throughput on SQLite and PostgreSQL, direct and cached mode, each against the limit
// measured in the same run: the same rows written by the database's own bulk path on the same
// connection, in one transaction: on SQLite one prepared INSERT stepped once per row (sqlite3's
// C API), on PostgreSQL one multi-row INSERT of every row in a single round trip (libpq). Every
// round is timed; the minimum and the median are printed, and one
// `ratio <database> <mode> <value>` line per pair: the limit's minimum time per row / the log's
// (the cached log must reach 0.5). On SQLite the cached log is also set against many-row
// INSERTs of 64 rows in one transaction (its own way of writing them), printed apart.
// CBP_BENCH_LOANS sets the rows per round (500 unless set).
// PostgreSQL runs only when CBP_PG_HOST (CBP_PG_PORT, CBP_PG_USER) names a server.
// CBP_BENCH_SQLITE_WAL=1 runs the SQLite file in WAL mode with synchronous=NORMAL (for comparison).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlDriver>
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

// Unset, non-numeric, zero and negative values all give the fallback: CBP_BENCH_LOANS=0 still
// means 500 rows. The result is thus at least 1 as long as the fallback is, which keeps the
// division by the row count in timed() valid.
int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

const int kEntries = envInt("CBP_BENCH_LOANS", 500); // rows per round (limit and cached)
constexpr int kDirectEntries = 200; // direct mode appends to one row: its text grows

// Seconds per row of each round, by benchmark name.
std::map<std::string, std::vector<double>>& roundTimes()
{
    // Built on first use and kept to the end of the run. The map is ordered by name, so the
    // summary lists Cached, Direct, Raw, RawMany whatever order the benchmarks ran in.
    static std::map<std::string, std::vector<double>> t;
    return t;
}

// Runs the body once and records its wall time twice: whole for the benchmark library, and divided
// by the rows for the summary. A round of 500 rows in 10 ms is stored as 0.00002 s, printed as 20
// us. Trial rounds the library runs to settle its iteration count are stored as well.
template <typename F>
void timed(benchmark::State& state, const std::string& name, int rows, F&& body)
{
    const auto started = std::chrono::steady_clock::now();
    body();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(s);
    roundTimes()[name].push_back(s / rows);
}

enum class Kind { SQLite, PG };

// Holds the SQLite file and also serves as the configuration root set in main. The directory is
// deleted when the static is destroyed at exit, so main closes the databases before that.
QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString pgAdminConnection()
{
    return QStringLiteral("bench_pg_admin");
}

// Stays empty until database() picks a name for PostgreSQL; main takes a non-empty name as the
// sign that there is a database to drop.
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
    // The index operator creates an empty slot on the first call. It is filled only once the
    // schema and the master row are in place, so an exception on the way leaves it null and a
    // half-built database is never handed out.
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
        // Id128 gives plain hex digits without braces or dashes, so the name needs no quoting in
        // SQL. The ten random digits keep runs on the same server apart.
        pgDatabaseName() = QStringLiteral("gnlog_bench_") +
                           QUuid::createUuid().toString(QUuid::Id128).left(10);
        {
            // CREATE DATABASE needs a connection to a database that already exists, hence
            // "postgres". Qt keeps the connection registered under its name after this handle goes
            // out of scope, and main fetches it again by that name for the drop.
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
    // Switched off before the first round, so no round is timed with the trace on.
    db->trace().setEnabled(false);
    slot = std::move(db);
    return slot.get();
}

// Called before each round of BM_Raw and BM_Log, outside the timed body, so that every round
// starts on an empty log table and rows do not pile up from one to the next.
void clearLog(SDatabase* db)
{
    db->execSQL(QStringLiteral("DELETE FROM GN_DLOGE"));
}

QString message(int i)
{
    return QStringLiteral("Préstamo %1: la fecha de proceso es anterior al desembolso").arg(i);
}

// When this returns true the caller must return before it calls database(), which would otherwise
// try to connect with an empty host name.
bool skipUnavailable(benchmark::State& state, Kind kind)
{
    if (kind == Kind::PG && !pgAvailable()) {
        state.SkipWithError("CBP_PG_HOST not set");
        return true;
    }
    return false;
}

// The three raw writers spell out their VALUES in this order, so a change here must be made in
// each of them. ACT_HORA and FEC_PROC share parameter 1, the timestamp; TXT_ERRO is the one column
// that differs from row to row.
const char* const kColumns = "ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                             "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO";

// For i = 3 this gives "<b>3:</b>  Préstamo 3: la fecha ...". The number is put in before the
// message is appended, so the message text is not searched for place markers.
std::string entryText(int i)
{
    return QString(QStringLiteral("<b>%1:</b>  ").arg(i) + message(i)).toStdString();
}

// SQLite's bulk path: one statement prepared once and stepped for each row.
void rawSqlite(benchmark::State& state, sqlite3* db, const std::string& now)
{
    std::string sql = "INSERT INTO GN_DLOGE (";
    sql.append(kColumns)
        .append(") VALUES ('ADMIN', ?1, 'A', 1, 77, 'ADMIN', 'NBPDECOM', ?1, 0, ?2)");
    // Without an explicit transaction SQLite would commit after every step, and the commits would
    // dominate the time.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    for (int i = 0; i < kEntries; ++i) {
        const std::string text = entryText(i);
        sqlite3_bind_text(st, 1, now.c_str(), int(now.size()), SQLITE_STATIC);
        // SQLite must copy this text: a binding survives sqlite3_reset, while the string dies at
        // the end of the pass. The timestamp outlives the statement and can be bound without a
        // copy.
        sqlite3_bind_text(st, 2, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE)
            state.SkipWithError(sqlite3_errmsg(db));
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        state.SkipWithError(sqlite3_errmsg(db));
}

// Also SQLite's: many-row INSERTs of 64 rows (the last one of the rest), each prepared once.
void rawSqliteMany(benchmark::State& state, sqlite3* db, const std::string& now)
{
    // With 500 rows this makes seven full statements (448 rows) and a last one of 52.
    constexpr int kRowsPerStatement = 64;
    const auto prepare = [&](int rows) {
        std::string sql = "INSERT INTO GN_DLOGE (";
        sql.append(kColumns).append(") VALUES ");
        // Row r takes parameter r + 2, because parameter 1 is the shared timestamp. A full
        // statement therefore has 65 parameters, ?1 to ?65.
        for (int r = 0; r < rows; ++r)
            sql.append(r ? ",(" : "(")
                .append("'ADMIN', ?1, 'A', 1, 77, 'ADMIN', 'NBPDECOM', ?1, 0, ?")
                .append(std::to_string(r + 2))
                .append(")");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        return st;
    };
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    // Sized once and never grown: the texts are bound without a copy, so their addresses must hold
    // until the statement has been stepped.
    std::vector<std::string> texts(static_cast<size_t>(kEntries));
    sqlite3_stmt* full = nullptr;
    for (int at = 0; at < kEntries;) {
        const int rows = std::min(kRowsPerStatement, kEntries - at);
        // The full-size statement is prepared at the first full batch and reused after that; a
        // shorter last batch gets a statement of its own.
        sqlite3_stmt* st = rows == kRowsPerStatement ? (full ? full : full = prepare(rows))
                                                     : prepare(rows);
        sqlite3_bind_text(st, 1, now.c_str(), int(now.size()), SQLITE_STATIC);
        for (int r = 0; r < rows; ++r) {
            texts[size_t(at + r)] = entryText(at + r);
            const std::string& text = texts[size_t(at + r)];
            sqlite3_bind_text(st, r + 2, text.c_str(), int(text.size()), SQLITE_STATIC);
        }
        if (sqlite3_step(st) != SQLITE_DONE)
            state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_reset(st);
        // Only the short statement is released here. The full one is kept for the next batch and
        // finalized after the loop; with fewer than 64 rows it is still null, which
        // sqlite3_finalize accepts.
        if (st != full)
            sqlite3_finalize(st);
        at += rows;
    }
    sqlite3_finalize(full);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        state.SkipWithError(sqlite3_errmsg(db));
}

// PostgreSQL's: every row in one multi-row INSERT, one round trip.
void rawPg(benchmark::State& state, PGconn* c, const std::string& now)
{
    std::string sql = "INSERT INTO GN_DLOGE (";
    sql.append(kColumns).append(") VALUES ");
    std::vector<std::string> texts;
    texts.reserve(size_t(kEntries) + 1);
    // The timestamp comes first and becomes $1, so the text of row i sits at index i + 1 and is
    // $(i + 2).
    texts.push_back(now);
    for (int i = 0; i < kEntries; ++i) {
        texts.push_back(entryText(i));
        sql.append(i ? ",(" : "(")
            .append("'ADMIN', $1::timestamp, 'A', 1, 77, 'ADMIN', 'NBPDECOM', $1::timestamp, 0, $")
            .append(std::to_string(i + 2))
            .append(")");
    }
    // The pointers are gathered only after the last text is in place, since moving a short string
    // would change the address of its characters.
    std::vector<const char*> values;
    for (const auto& t : texts)
        values.push_back(t.c_str());
    PQclear(PQexec(c, "BEGIN"));
    // Null types leave the server to infer them, helped by the ::timestamp casts, and null lengths
    // are fine because the values are zero-terminated text. The protocol allows 65,535 parameters,
    // so rows plus one must stay within that.
    PGresult* r = PQexecParams(c, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    // The error text is read before COMMIT, which would replace the connection's last message.
    // After a failed INSERT, PostgreSQL treats that COMMIT as a rollback.
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
        state.SkipWithError(PQerrorMessage(c));
    PQclear(r);
    PQclear(PQexec(c, "COMMIT"));
}

void BM_Raw(benchmark::State& state, Kind kind, bool many)
{
    if (skipUnavailable(state, kind))
        return;
    SDatabase* db = database(kind);
    // The variant holds the native handle itself, so constData() points to an sqlite3* or PGconn*,
    // and the casts below dereference once. Using the driver's own handle puts the raw rows on the
    // connection the log is given.
    const QVariant handle = db->qtDatabase().driver()->handle();
    const std::string now = "2024-06-30 10:00:00.000";
    // printSummary looks these names up again, as it does those built in BM_Log; a name changed in
    // one place only would silently drop its ratio.
    const std::string name = kind == Kind::PG ? "Raw/PG" : many ? "RawMany/SQLite" : "Raw/SQLite";
    for (auto _ : state) {
        state.PauseTiming();
        clearLog(db);
        state.ResumeTiming();
        timed(state, name, kEntries, [&] {
            if (kind == Kind::SQLite && many)
                rawSqliteMany(state, *static_cast<sqlite3* const*>(handle.constData()), now);
            else if (kind == Kind::SQLite)
                rawSqlite(state, *static_cast<sqlite3* const*>(handle.constData()), now);
            else
                rawPg(state, *static_cast<PGconn* const*>(handle.constData()), now);
        });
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
    const std::string name = std::string(cached ? "Cached/" : "Direct/") +
                             (kind == Kind::SQLite ? "SQLite" : "PG");
    for (auto _ : state) {
        state.PauseTiming();
        clearLog(db);
        state.ResumeTiming();
        // Opening the log is part of the timed body, and so is applying the cache, so their cost
        // is spread over the entries.
        timed(state, name, entries, [&] {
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
        });
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

// The list must not be empty. timed() creates an entry and adds its first time in one go, so names
// in the map have at least one round.
double minimum(const std::vector<double>& t)
{
    return *std::min_element(t.begin(), t.end());
}

// Takes a copy because it sorts. Rounds of 1, 2, 3 and 10 give (2 + 3) / 2 = 2.5, so one slow
// round barely shows.
double median(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
}

void printSummary()
{
    std::printf("\nMicroseconds per row, minimum / median of the rounds (%d rows a round, direct "
                "mode %d):\n",
                kEntries, kDirectEntries);
    // Times per row are scaled back to a whole round by the rows of the mode: 20 us at 500 rows is
    // 10 ms. The rfind at position 0 tests whether the name starts with "Direct".
    for (const auto& [name, t] : roundTimes())
        std::printf("  %-14s %8.2f / %8.2f  (%zu rounds; a round of the minimum %.2f ms)\n",
                    name.c_str(), minimum(t) * 1e6, median(t) * 1e6, t.size(),
                    minimum(t) * (name.rfind("Direct", 0) == 0 ? kDirectEntries : kEntries) * 1e3);
    std::printf("\nAgainst the limit (SQLite: one prepared INSERT stepped per row; PostgreSQL: one "
                "multi-row INSERT of every row), limit time per row / log time per row, minimum of "
                "the rounds (1.00 = the limit):\n");
    for (const char* db : {"SQLite", "PG"}) {
        // Databases that were skipped or filtered out have no entry, and find() does not create
        // one. Without the raw time there is no limit to compare with.
        const auto raw = roundTimes().find(std::string("Raw/") + db);
        if (raw == roundTimes().end() || raw->second.empty())
            continue;
        for (const char* mode : {"Cached", "Direct"}) {
            // The limit is divided by the log's time, so higher is better: a limit of 2 us against
            // 4 us for the log prints 0.50.
            const auto it = roundTimes().find(std::string(mode) + "/" + db);
            if (it != roundTimes().end() && !it->second.empty())
                std::printf("ratio %-6s %-6s %6.2f  (%.2f us a row, limit %.2f us)\n", db, mode,
                            minimum(raw->second) / minimum(it->second), minimum(it->second) * 1e6,
                            minimum(raw->second) * 1e6);
        }
    }
    // The cached log writes SQLite's rows many a statement: against that way too.
    const auto many = roundTimes().find("RawMany/SQLite");
    const auto cached = roundTimes().find("Cached/SQLite");
    if (many != roundTimes().end() && cached != roundTimes().end() && !many->second.empty() &&
        !cached->second.empty())
        std::printf("against SQLite's many-row INSERTs of 64 rows: Cached %.2f  (limit %.2f us)\n",
                    minimum(many->second) / minimum(cached->second), minimum(many->second) * 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gnlibre::setConfigRoot(tempDir().path());
    // Manual time makes the library report what timed() hands it through SetIterationTime. The
    // name here should match the key the function builds for roundTimes().
    benchmark::RegisterBenchmark("Raw/SQLite", BM_Raw, Kind::SQLite, false)->UseManualTime();
    benchmark::RegisterBenchmark("RawMany/SQLite", BM_Raw, Kind::SQLite, true)->UseManualTime();
    benchmark::RegisterBenchmark("Cached/SQLite", BM_Log, Kind::SQLite, true)->UseManualTime();
    benchmark::RegisterBenchmark("Direct/SQLite", BM_Log, Kind::SQLite, false)->UseManualTime();
    benchmark::RegisterBenchmark("Raw/PG", BM_Raw, Kind::PG, false)->UseManualTime();
    benchmark::RegisterBenchmark("Cached/PG", BM_Log, Kind::PG, true)->UseManualTime();
    benchmark::RegisterBenchmark("Direct/PG", BM_Log, Kind::PG, false)->UseManualTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    // Destroys the SDatabase objects while the application object and the temporary directory
    // still exist, and before the PostgreSQL database is dropped.
    databases().clear();
    if (!pgDatabaseName().isEmpty()) {
        QSqlDatabase admin = QSqlDatabase::database(pgAdminConnection());
        // A database cannot be dropped from a connection to itself, so the admin connection does
        // it; FORCE ends sessions still attached to it.
        QSqlQuery(admin).exec(QStringLiteral("DROP DATABASE IF EXISTS ") + pgDatabaseName() +
                              QStringLiteral(" WITH (FORCE)"));
    }
    return 0;
}
