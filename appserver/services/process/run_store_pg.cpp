// The run on PostgreSQL through the connection's own libpq handle, in pipeline mode. A batch
// reads its loans without locking them, with each row's version (ctid and xmin); the write
// then updates only rows still at that version, locks the rows it leaves alone at theirs, and
// the commit follows only when every loan was found as read. Otherwise the batch is rolled back
// and done again under row locks taken by the read. Since a read needs no lock, a second
// connection reads the next loans while this one writes. Another server's run of the same
// number is kept out by an advisory lock on the run number.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

#include <QRegularExpression>
#include <QSqlDriver>

#include "appserver/services/common/service_sql.h"
#include "appserver/services/process/ledger.h"
#include "appserver/services/process/run_store_impl.h"
#include "datacore/sqlvalues.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"

namespace appserver::process {

namespace {

// The first key of the advisory locks of the runs ("NBP").
constexpr int kLockSpace = 0x4E4250;

const char* const kRead =
    "SELECT e.RMT_PRES, e.EST_PRES, to_char(e.FEC_DESE, 'YYYY-MM-DD'), e.NUM_CUOT, e.CUO_PAGA, "
    "e.VAL_PRES, e.SAL_PRES, e.SAL_CAPI, e.TMV_DECI, (SELECT COALESCE(m.RMT_DESE, 0) FROM "
    "BP_MVDES m WHERE m.COD_EMPR = e.COD_EMPR AND m.RMT_PRES = e.RMT_PRES "
    "AND m.FEC_PROC = $3::timestamp AND m.EST_MOVI = 'V') FROM BP_EMPRE e "
    "WHERE e.COD_EMPR = $1::int2 AND e.RMT_PRES = ANY($2::int4[]) ORDER BY e.RMT_PRES "
    "FOR UPDATE OF e";
// The read without row locks: the same columns, then the row's version.
const char* const kPeek =
    "SELECT e.RMT_PRES, e.EST_PRES, to_char(e.FEC_DESE, 'YYYY-MM-DD'), e.NUM_CUOT, e.CUO_PAGA, "
    "e.VAL_PRES, e.SAL_PRES, e.SAL_CAPI, e.TMV_DECI, (SELECT COALESCE(m.RMT_DESE, 0) FROM "
    "BP_MVDES m WHERE m.COD_EMPR = e.COD_EMPR AND m.RMT_PRES = e.RMT_PRES "
    "AND m.FEC_PROC = $3::timestamp AND m.EST_MOVI = 'V'), e.ctid, e.xmin FROM BP_EMPRE e "
    "WHERE e.COD_EMPR = $1::int2 AND e.RMT_PRES = ANY($2::int4[])";
// The loans' update and their movements in one statement, each loan only while its row is the
// version read (a row changed since has another ctid and xmin, also when the change commits
// while the update waits for it). `o` is that same version, for the movement's "before"
// values, NULLs included.
const char* const kWrite =
    "WITH u AS (UPDATE BP_EMPRE AS e SET VAL_PRES = v.vp, SAL_PRES = v.sp, SAL_CAPI = v.sc, "
    "VAL_CUOT = v.vc, FEC_PROC = $3::timestamp, ACT_USUA = $4::text, ACT_HORA = $5::timestamp, "
    "ACT_ESTA = 'A' FROM unnest($2::int4[], $6::tid[], $7::xid[], $8::float8[], $9::float8[], "
    "$10::float8[], $11::float8[], $12::float8[]) AS v(k, t, x, a, vp, sp, sc, vc) "
    "JOIN BP_EMPRE o ON o.ctid = v.t AND o.xmin = v.x AND o.COD_EMPR = $1::int2 "
    "AND o.RMT_PRES = v.k WHERE e.ctid = v.t AND e.xmin = v.x RETURNING v.k, v.a, v.vp, v.sp, "
    "v.sc, v.vc, o.VAL_PRES AS vp0, o.SAL_PRES AS sp0, o.SAL_CAPI AS sc0, o.VAL_CUOT AS vc0, "
    "o.FEC_PROC AS fp0) "
    "INSERT INTO BP_MVDES (COD_EMPR, RMT_PRES, RMT_IPRO, FEC_PROC, VAL_DESE, SAL_ANTE, SAL_NUEV, "
    "ACT_USUA, ACT_HORA, ACT_ESTA, RMT_DESE, EST_MOVI, VPR_ANTE, VPR_NUEV, SPR_ANTE, SPR_NUEV, "
    "SCA_ANTE, SCA_NUEV, VCU_ANTE, VCU_NUEV, FPR_ANTE, FPR_NUEV) SELECT $1::int2, u.k, "
    "$13::int4, $3::timestamp, $14::float8, u.a, u.sp, $4::text, $5::timestamp, 'A', $15::int4, "
    "'V', u.vp0, u.vp, u.sp0, u.sp, u.sc0, u.sc, u.vc0, u.vc, u.fp0, $3::timestamp FROM u "
    "ORDER BY u.k";
// The loans read but not written (refused, paid before) locked at the version read, so that
// their outcome holds at the commit as well.
const char* const kHold =
    "SELECT e.RMT_PRES FROM unnest($1::tid[], $2::xid[]) AS v(t, x) JOIN BP_EMPRE e "
    "ON e.ctid = v.t AND e.xmin = v.x FOR UPDATE OF e";
// The lease renewed first in every transaction of the run: the row stays locked to the
// commit, so no other server can end the run meanwhile; no row means one already did.
const char* const kLease =
    "UPDATE BP_DESEM SET FEC_LEAS = CAST(clock_timestamp() AS timestamp) + $1::interval "
    "WHERE RMT_DESE = $2::int4 AND TOK_LEAS = $3::text AND EST_DESE = 'P' RETURNING 1";
// The batch's joins by row version as nested loops of row fetches: the planner would hash
// the whole loan table for each batch otherwise, a cost that grows with the table.
const char* const kJoinByRow = "SELECT set_config('enable_hashjoin', 'off', true), "
                               "set_config('enable_mergejoin', 'off', true)";
const char* const kCounts =
    "UPDATE BP_DESEM SET NRO_APLI = $2::int4, NRO_ERRO = $3::int4 WHERE RMT_DESE = $1::int4";
const char* const kUpdate =
    "UPDATE BP_EMPRE AS e SET VAL_PRES = v.vp, SAL_PRES = v.sp, SAL_CAPI = v.sc, "
    "VAL_CUOT = v.vc, FEC_PROC = $3::timestamp, ACT_USUA = $4::text, ACT_HORA = $5::timestamp, "
    "ACT_ESTA = 'A' FROM unnest($2::int4[], $6::float8[], $7::float8[], $8::float8[], "
    "$9::float8[]) AS v(k, vp, sp, sc, vc) WHERE e.COD_EMPR = $1::int2 AND e.RMT_PRES = v.k";
// Sent before the update, so that the loan's columns as they stand are the movement's
// "before" values, NULLs included.
const char* const kMovement =
    "INSERT INTO BP_MVDES (COD_EMPR, RMT_PRES, RMT_IPRO, FEC_PROC, VAL_DESE, SAL_ANTE, SAL_NUEV, "
    "ACT_USUA, ACT_HORA, ACT_ESTA, RMT_DESE, EST_MOVI, VPR_ANTE, VPR_NUEV, SPR_ANTE, SPR_NUEV, "
    "SCA_ANTE, SCA_NUEV, VCU_ANTE, VCU_NUEV, FPR_ANTE, FPR_NUEV) SELECT $1::int2, v.k, "
    "$3::int4, $4::timestamp, $5::float8, v.a, v.sp, $6::text, $7::timestamp, 'A', $8::int4, "
    "'V', e.VAL_PRES, v.vp, e.SAL_PRES, v.sp, e.SAL_CAPI, v.sc, e.VAL_CUOT, v.vc, e.FEC_PROC, "
    "$4::timestamp FROM unnest($2::int4[], $9::float8[], $10::float8[], $11::float8[], "
    "$12::float8[], $13::float8[]) AS v(k, a, vp, sp, sc, vc) JOIN BP_EMPRE e "
    "ON e.COD_EMPR = $1::int2 AND e.RMT_PRES = v.k ORDER BY v.k";
const char* const kLog =
    "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
    "FEC_PROC, RMT_THRD, TXT_ERRO) SELECT $1::text, $2::timestamp, 'A', $3::int2, $4::int4, "
    "$1::text, $5::text, $6::timestamp, $7::int4, t FROM unnest($8::text[]) WITH ORDINALITY "
    "AS v(t, o) ORDER BY o";
const char* const kRegistry =
    "UPDATE GN_RGPRO SET COD_EMPL = $5::float8, NOM_EMPL = (SELECT TRIM(COALESCE(NOM_EMPL, '') "
    "|| ' ' || COALESCE(APE_EMPL, '')) FROM BI_EMPLE WHERE COD_EMPR = $1::int2 "
    "AND COD_EMPL = $5::float8), NRO_REGI = $6::int4, NRO_ERRO = $7::int4, DES_RGPR = $8::text, "
    "IND_FINA = $9::text, ACT_HORA = $10::timestamp WHERE COD_EMPR = $1::int2 "
    "AND RMT_IPRO = $2::int4 AND COD_USUA = $3::bpchar AND COD_PROG = $4::bpchar";
const char* const kRegistryDelete =
    "DELETE FROM GN_RGPRO WHERE COD_EMPR = $1::int2 AND RMT_IPRO = $2::int4 "
    "AND UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM($3::text)) "
    "AND UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM($4::text))";
const char* const kRegistryInsert =
    "INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, COD_EMPL, NOM_EMPL, NUM_RGPR, "
    "NRO_REGI, DES_RGPR, NRO_ERRO, IND_FINA, ACT_USUA, ACT_HORA, ACT_ESTA) "
    "VALUES ($1::int2, $2::int4, $3::text, $4::text, 0, '', $5::int4, $8::int4, $6::text, 0, "
    "'N', $3::text, $7::timestamp, 'A')";

// A reversal: the loans locked first, so that the read after it (a statement of its own, with
// its own snapshot) sees what a reversal or a run that held them before has committed.
const char* const kReverseLock =
    "SELECT 1 FROM BP_EMPRE WHERE COD_EMPR = $1::int2 AND RMT_PRES = ANY($2::int4[]) "
    "ORDER BY RMT_PRES FOR UPDATE";
const char* const kReverseRead =
    "SELECT m.RMT_PRES, m.RMT_MOVI, m.VPR_NUEV IS NOT NULL, COALESCE(e.VAL_PRES = m.VPR_NUEV "
    "AND e.SAL_PRES = m.SPR_NUEV AND e.SAL_CAPI = m.SCA_NUEV AND e.VAL_CUOT = m.VCU_NUEV "
    "AND e.FEC_PROC = m.FPR_NUEV, false), l.d, l.f FROM BP_MVDES m JOIN BP_EMPRE e "
    "ON e.COD_EMPR = m.COD_EMPR AND e.RMT_PRES = m.RMT_PRES LEFT JOIN LATERAL (SELECT "
    "COALESCE(x.RMT_DESE, 0) AS d, to_char(x.FEC_PROC, 'YYYY-MM-DD') AS f FROM BP_MVDES x "
    "WHERE x.COD_EMPR = m.COD_EMPR AND x.RMT_PRES = m.RMT_PRES AND x.RMT_MOVI > m.RMT_MOVI "
    "AND x.EST_MOVI = 'V' ORDER BY x.RMT_MOVI LIMIT 1) l ON true WHERE m.RMT_DESE = $3::int4 "
    "AND m.COD_EMPR = $1::int2 AND m.RMT_PRES = ANY($2::int4[]) AND m.EST_MOVI = 'V'";
const char* const kReverseMovement =
    "INSERT INTO BP_MVDES (COD_EMPR, RMT_PRES, RMT_IPRO, FEC_PROC, VAL_DESE, SAL_ANTE, SAL_NUEV, "
    "ACT_USUA, ACT_HORA, ACT_ESTA, RMT_DESE, EST_MOVI, VPR_ANTE, VPR_NUEV, SPR_ANTE, SPR_NUEV, "
    "SCA_ANTE, SCA_NUEV, VCU_ANTE, VCU_NUEV, FPR_ANTE, FPR_NUEV, RMT_MORI) SELECT m.COD_EMPR, "
    "m.RMT_PRES, $2::int4, m.FEC_PROC, -m.VAL_DESE, m.SAL_NUEV, m.SAL_ANTE, $3::text, "
    "$4::timestamp, 'A', $5::int4, 'X', m.VPR_NUEV, m.VPR_ANTE, m.SPR_NUEV, m.SPR_ANTE, "
    "m.SCA_NUEV, m.SCA_ANTE, m.VCU_NUEV, m.VCU_ANTE, m.FPR_NUEV, m.FPR_ANTE, m.RMT_MOVI "
    "FROM BP_MVDES m WHERE m.RMT_MOVI = ANY($1::int4[]) ORDER BY m.RMT_PRES";
const char* const kReverseUpdate =
    "UPDATE BP_EMPRE AS e SET VAL_PRES = m.VPR_ANTE, SAL_PRES = m.SPR_ANTE, "
    "SAL_CAPI = m.SCA_ANTE, VAL_CUOT = m.VCU_ANTE, FEC_PROC = m.FPR_ANTE, ACT_USUA = $2::text, "
    "ACT_HORA = $3::timestamp, ACT_ESTA = 'A' FROM BP_MVDES m WHERE m.RMT_MOVI = "
    "ANY($1::int4[]) AND e.COD_EMPR = m.COD_EMPR AND e.RMT_PRES = m.RMT_PRES";
const char* const kReverseMark =
    "UPDATE BP_MVDES SET EST_MOVI = 'R' WHERE RMT_MOVI = ANY($1::int4[]) AND EST_MOVI = 'V'";

std::atomic<int> storeIds{0};

std::string number(double v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The literal of an array of numbers or texts for a text parameter.
class ArrayText {
public:
    void add(int v)
    {
        sep();
        s_ += std::to_string(v);
    }
    void add(double v)
    {
        sep();
        s_ += number(v);
    }
    void add(const QString& v)
    {
        sep();
        s_ += '"';
        for (char c : v.toStdString()) {
            if (c == '"' || c == '\\')
                s_ += '\\';
            s_ += c;
        }
        s_ += '"';
    }
    std::string text() const { return '{' + s_ + '}'; }

private:
    void sep()
    {
        if (!s_.empty())
            s_ += ',';
    }
    std::string s_;
};

// An array parameter in the binary form (no text to write here and parse there).
class BinaryArray {
public:
    static constexpr std::uint32_t kInt4 = 23, kFloat8 = 701, kTid = 27, kXid = 28;
    explicit BinaryArray(std::uint32_t type) : type_(type) {}
    void add(int v)
    {
        element(4);
        put32(std::uint32_t(v));
    }
    void add(double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        element(8);
        put32(std::uint32_t(bits >> 32));
        put32(std::uint32_t(bits));
    }
    // A tid as the database writes it, "(block,offset)".
    void addTid(const char* text)
    {
        char* end = nullptr;
        const unsigned long block = std::strtoul(text + 1, &end, 10);
        const unsigned long offset = std::strtoul(end + 1, nullptr, 10);
        element(6);
        put32(std::uint32_t(block));
        body_ += char((offset >> 8) & 0xFF);
        body_ += char(offset & 0xFF);
    }
    void addXid(const char* text)
    {
        element(4);
        put32(std::uint32_t(std::strtoul(text, nullptr, 10)));
    }
    std::string data() const
    {
        std::string out;
        const auto put = [&out](std::uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                out += char((v >> shift) & 0xFF);
        };
        put(count_ > 0 ? 1 : 0); // dimensions
        put(0);                  // no NULLs
        put(type_);
        if (count_ > 0) {
            put(count_);
            put(1); // lower bound
        }
        return out + body_;
    }

private:
    void element(std::uint32_t length)
    {
        put32(length);
        ++count_;
    }
    void put32(std::uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            body_ += char((v >> shift) & 0xFF);
    }
    std::uint32_t type_;
    std::uint32_t count_ = 0;
    std::string body_;
};

using Params = std::vector<std::string>;

struct Result {
    PGresult* r = nullptr;
    ~Result() { PQclear(r); }
    Result() = default;
    explicit Result(PGresult* p) : r(p) {}
    Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
    Result& operator=(Result&& o) noexcept
    {
        std::swap(r, o.r);
        return *this;
    }
};

PGconn* handleOf(const QSqlDatabase& db)
{
    const QVariant h = db.driver()->handle();
    // Qt registers the handle under libpq's struct name.
    if (!h.isValid() ||
        (qstrcmp(h.typeName(), "PGconn*") != 0 && qstrcmp(h.typeName(), "pg_conn*") != 0))
        throw rtl::EDatabaseError(QStringLiteral("Conexión PostgreSQL no disponible"));
    PGconn* c = *static_cast<PGconn* const*>(h.constData());
    if (!c)
        throw rtl::EDatabaseError(QStringLiteral("Conexión PostgreSQL no disponible"));
    return c;
}

std::string nowText()
{
    return datacore::sqlvalues::dateTimeText(rtl::now()).toStdString();
}

QString errorText(PGconn* c, const PGresult* r)
{
    const char* m = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return QString::fromUtf8(m ? m : PQerrorMessage(c)).trimmed();
}

class PgRunStore : public RunStore {
public:
    PgRunStore(QSqlDatabase db, const RunKey& key)
        : qt_(std::move(db)), c_(handleOf(qt_)), key_(key),
          prefix_("nbp_run_" + std::to_string(++storeIds) + "_")
    {
        company_ = std::to_string(key.company);
        id_ = std::to_string(key.id);
        run_ = std::to_string(key.run);
        user_ = key.user.toStdString();
        program_ = key.program.toStdString();
        processDate_ = key.processDate.toStdString();
    }

    // After the claim: preparing waits for the tables' locks, the claim must not.
    void prepare()
    {
        if (!prepared_.empty())
            return;
        // What the connection's last query left unread is dropped first, as a blocking call
        // would; then all in one round trip.
        while (PGresult* left = PQgetResult(c_))
            PQclear(left);
        if (PQenterPipelineMode(c_) != 1)
            raiseDatabaseError(errorText(c_, nullptr));
        QString error;
        for (const auto& [name, sql] : {std::pair{"read", kRead},
                                        {"peek", kPeek},
                                        {"write", kWrite},
                                        {"hold", kHold},
                                        {"update", kUpdate},
                                        {"movement", kMovement},
                                        {"log", kLog},
                                        {"registry", kRegistry},
                                        {"lease", kLease},
                                        {"counts", kCounts}}) {
            traceStatement(QString::fromUtf8(sql));
            if (PQsendPrepare(c_, (prefix_ + name).c_str(), sql, 0, nullptr) != 1) {
                error = errorText(c_, nullptr);
                break;
            }
            prepared_.push_back(prefix_ + name);
        }
        PQpipelineSync(c_);
        collectPipeline(prepared_.size(), nullptr, error);
        PQexitPipelineMode(c_);
        if (!error.isEmpty()) {
            dropPrepared();
            raiseIfDisconnected(error);
            raiseDatabaseError(error);
        }
    }

    // One round trip; a name that was not prepared is skipped by the database alike.
    void dropPrepared()
    {
        if (prepared_.empty() || PQstatus(c_) != CONNECTION_OK)
            return;
        std::string sql;
        for (const auto& name : prepared_)
            sql += "DEALLOCATE " + name + ";";
        // A name the failed prepare left out is an error that ends the list: each alone then.
        PGresult* r = PQexec(c_, sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok)
            for (const auto& name : prepared_)
                PQclear(PQexec(c_, ("DEALLOCATE " + name).c_str()));
        prepared_.clear();
    }

    ~PgRunStore() override
    {
        closeReader();
        if (!key_.token.isEmpty())
            releaseLease(key_.token);
        if (PQpipelineStatus(c_) != PQ_PIPELINE_OFF)
            PQexitPipelineMode(c_);
        dropPrepared();
        if (locked_)
            PQclear(PQexecParams(c_, "SELECT pg_advisory_unlock($1::int4, $2::int4)", 2, nullptr,
                                 values({std::to_string(kLockSpace), run_}).data(), nullptr,
                                 nullptr, 0));
    }

    size_t batchSize() const override { return 1000; }

    void attach(int id, const QString& token) override
    {
        if (!key_.token.isEmpty())
            releaseLease(key_.token);
        holdLease(token);
        key_.id = id;
        key_.token = token;
        id_ = std::to_string(id);
    }

    void claim() override
    {
        local_.claim(key_.run);
        const Params p{std::to_string(kLockSpace), run_};
        Result r(PQexecParams(c_, "SELECT pg_try_advisory_lock($1::int4, $2::int4)", 2, nullptr,
                              values(p).data(), nullptr, nullptr, 0));
        if (PQresultStatus(r.r) != PGRES_TUPLES_OK)
            raiseDatabaseError(errorText(c_, r.r));
        if (QByteArray(PQgetvalue(r.r, 0, 0)) != "t")
            throw rtl::EDatabaseError(alreadyRunning(key_.run));
        locked_ = true;
    }

    std::vector<SelectedLoan> selectKeys(const std::vector<int>& keys) override
    {
        prepare();
        if (keys.size() > batchSize())
            startReader();
        ArrayText list;
        for (int k : keys)
            list.add(k);
        const Params p{company_, list.text()};
        const char* sql = "SELECT RMT_PRES, COD_EMPL FROM BP_EMPRE WHERE COD_EMPR = $1::int2 "
                          "AND RMT_PRES = ANY($2::int4[]) ORDER BY RMT_PRES";
        traceStatement(QString::fromUtf8(sql));
        Result r(PQexecParams(c_, sql, 2, nullptr, values(p).data(), nullptr, nullptr, 0));
        if (PQresultStatus(r.r) != PGRES_TUPLES_OK)
            raiseDatabaseError(errorText(c_, r.r));
        std::map<int, double> found;
        for (int i = 0, n = PQntuples(r.r); i < n; ++i)
            found.emplace(std::atoi(PQgetvalue(r.r, i, 0)), std::atof(PQgetvalue(r.r, i, 1)));
        std::vector<SelectedLoan> out;
        out.reserve(keys.size());
        for (int k : keys) {
            const auto it = found.find(k);
            out.push_back({k, it == found.end() ? 0.0 : it->second});
        }
        return out;
    }

    std::vector<SelectedLoan> select(const protocol::selection::BoundStatement& where) override
    {
        // Named markers become positional ones; the text holds only the rebuilt markers.
        prepare();
        // Made while the loans are selected, so that it can read the first batch; a small
        // selection lets it go.
        startReader();
        static const QRegularExpression marker(QStringLiteral(":([A-Za-z_][A-Za-z0-9_]*)"));
        std::map<QString, int> index;
        Params params;
        QString sql = QStringLiteral("SELECT RMT_PRES, COD_EMPL FROM BP_EMPRE WHERE ");
        qsizetype at = 0;
        for (auto it = marker.globalMatch(where.sql); it.hasNext();) {
            const auto m = it.next();
            const QString name = m.captured(1);
            auto found = index.find(name.toUpper());
            if (found == index.end()) {
                const auto* bound = findParam(where, name);
                if (!bound)
                    raiseDatabaseError(QStringLiteral("Falta el parámetro ") + name);
                params.push_back(textOf(bound->value));
                found = index.emplace(name.toUpper(), int(params.size())).first;
            }
            sql += where.sql.mid(at, m.capturedStart() - at) + u'$' +
                   QString::number(found->second);
            at = m.capturedEnd();
        }
        sql += where.sql.mid(at) + QStringLiteral(" ORDER BY RMT_PRES");
        traceStatement(sql, where.params);
        Result r(PQexecParams(c_, sql.toUtf8().constData(), int(params.size()), nullptr,
                              values(params).data(), nullptr, nullptr, 0));
        if (PQresultStatus(r.r) != PGRES_TUPLES_OK)
            raiseDatabaseError(errorText(c_, r.r));
        std::vector<SelectedLoan> out;
        const int n = PQntuples(r.r);
        out.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            out.push_back({std::atoi(PQgetvalue(r.r, i, 0)), std::atof(PQgetvalue(r.r, i, 1))});
        return out;
    }

    void startRegistry(int total, int processed, const QString& step) override
    {
        const std::string now = nowText();
        QString error;
        if (!pipeline({{"BEGIN", {}},
                       {kRegistryDelete, {company_, run_, user_, program_}},
                       {kRegistryInsert,
                        {company_, run_, user_, program_, std::to_string(total), step.toStdString(),
                         now, std::to_string(processed)}},
                       {"COMMIT", {}}},
                      nullptr, error)) {
            raiseIfDisconnected(error);
            raiseDatabaseError(error);
        }
    }

    void expect(std::span<const SelectedLoan> loans) override
    {
        plan_ = loans;
        aheadEnd_ = 0;
        rows_.clear();
        if (loans.size() <= batchSize()) {
            dropReader();
            return;
        }
        startReader();
        // The first batch, while the run records its selection and its registry row.
        sendRead(0, batchSize());
    }

    bool applyBatch(std::span<const SelectedLoan> loans, const Decide& decide, Progress& progress,
                    QString& error) override
    {
        // The loans read ahead are taken; the others are read in the first round trip.
        takeAhead();
        Rows rows;
        std::vector<int> missing;
        for (const auto& l : loans) {
            const auto it = rows_.find(l.loan);
            if (it == rows_.end()) {
                missing.push_back(l.loan);
                continue;
            }
            rows.emplace(l.loan, std::move(it->second));
            rows_.erase(it);
        }
        readAhead(loans);
        std::vector<Command> first{{"BEGIN", {}}, leaseCommand(), {kJoinByRow, {}}};
        if (!missing.empty()) {
            ArrayText keys;
            for (int k : missing)
                keys.add(k);
            std::vector<Result> read;
            first.push_back({named("peek"), {company_, keys.text(), processDate_}});
            if (!pipeline(std::move(first), &read, error)) {
                raiseIfDisconnected(error);
                return false;
            }
            checkLease(read);
            parseRows(read.back().r, rows);
            first.clear();
        }
        const Batch b = decideBatch(loans, rows, decide, progress);
        rows.clear();
        const std::string now = nowText();
        // Without a read of its own, the transaction starts with the write.
        const size_t opening = first.size();
        std::vector<Command> checks = std::move(first);
        if (b.applied > 0)
            checks.push_back({named("write"),
                              {company_, b.done.data(), processDate_, user_, now, b.tids.data(),
                               b.xmins.data(), b.before.data(), b.amount.data(), b.balance.data(),
                               b.capital.data(), b.instalment.data(), run_,
                               number(key_.disbursement), id_},
                              {0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0}});
        if (b.kept > 0)
            checks.push_back({named("hold"), {b.keptTids.data(), b.keptXmins.data()}, {1, 1}});
        if (checks.size() > opening) {
            std::vector<Result> wrote;
            if (!pipeline(std::move(checks), &wrote, error, [this] { takeAheadWhileWriting(); })) {
                raiseIfDisconnected(error);
                return false;
            }
            if (opening > 0)
                checkLease(wrote);
            size_t at = opening;
            bool asRead = true;
            if (b.applied > 0)
                asRead = std::atoi(PQcmdTuples(wrote[at++].r)) == b.applied;
            if (b.kept > 0)
                asRead = asRead && PQntuples(wrote[at].r) == b.kept;
            if (!asRead) {
                // A loan changed between the read and the write: decided again under locks.
                rollback();
                return lockedBatch(loans, decide, progress, error);
            }
        } else if (opening > 0) {
            std::vector<Result> begun;
            if (!pipeline(std::move(checks), &begun, error)) {
                raiseIfDisconnected(error);
                return false;
            }
            checkLease(begun);
        }
        return commitBatch(b, now, {}, progress, error);
    }

    bool reverseBatch(std::span<const SelectedLoan> loans, int original,
                      const DecideReversal& decide, Progress& progress, QString& error) override
    {
        prepare();
        ArrayText keys;
        for (const auto& l : loans)
            keys.add(l.loan);
        std::vector<Result> read;
        if (!pipeline({{"BEGIN", {}},
                       leaseCommand(),
                       {kReverseLock, {company_, keys.text()}},
                       {kReverseRead, {company_, keys.text(), std::to_string(original)}}},
                      &read, error)) {
            raiseIfDisconnected(error);
            return false;
        }
        checkLease(read);
        std::map<int, ReversalState> states;
        const PGresult* rows = read.back().r;
        const auto yes = [&](int i, int c) { return QByteArray(PQgetvalue(rows, i, c)) == "t"; };
        for (int i = 0, n = PQntuples(rows); i < n; ++i) {
            ReversalState s;
            s.standing = true;
            s.movement = std::atoll(PQgetvalue(rows, i, 1));
            s.recorded = yes(i, 2);
            s.unchanged = yes(i, 3);
            s.laterDisbursement = PQgetisnull(rows, i, 4) ? -1 : std::atoi(PQgetvalue(rows, i, 4));
            s.laterDay = QString::fromLatin1(PQgetvalue(rows, i, 5));
            states.emplace(std::atoi(PQgetvalue(rows, i, 0)), s);
        }
        Progress next = progress;
        ArrayText movements, failures;
        int restored = 0, failed = 0;
        for (const auto& loan : loans) {
            const auto it = states.find(loan.loan);
            const ReversalDecision d = decide(loan,
                                              it == states.end() ? ReversalState() : it->second);
            if (d.restore) {
                movements.add(int(it->second.movement));
                ++restored;
            } else if (!d.failure.isEmpty()) {
                failures.add(logEntry(loan.loan, d.failure));
                ++failed;
                ++next.failed;
            }
            ++next.processed;
            next.employee = loan.employee;
        }
        const std::string now = nowText();
        std::vector<Command> writes;
        if (restored > 0) {
            writes.push_back({kReverseMovement, {movements.text(), run_, user_, now, id_}});
            writes.push_back({kReverseUpdate, {movements.text(), user_, now}});
            writes.push_back({kReverseMark, {movements.text()}});
        }
        if (failed > 0)
            writes.push_back({named("log"),
                              {user_, now, company_, run_, program_, processDate_,
                               std::to_string(key_.thread), failures.text()}});
        writes.push_back(registryCommand(next, now));
        writes.push_back(countsCommand(next));
        writes.push_back({"COMMIT", {}});
        if (!pipeline(std::move(writes), nullptr, error)) {
            rollback();
            raiseIfDisconnected(error);
            return false;
        }
        progress = next;
        return true;
    }

    void logFailure(const SelectedLoan& loan, const QString& text,
                    const Progress& progress) override
    {
        prepare();
        std::vector<Result> results;
        QString error;
        if (!pipeline({{"BEGIN", {}}, leaseCommand()}, &results, error)) {
            raiseIfDisconnected(error);
            raiseDatabaseError(error);
        }
        checkLease(results);
        writeTexts({logEntry(loan.loan, text)}, progress, true);
    }

    void logNote(const QString& text, const Progress& progress) override
    {
        prepare();
        QString error;
        if (!pipeline({{"BEGIN", {}}}, nullptr, error)) {
            raiseIfDisconnected(error);
            raiseDatabaseError(error);
        }
        writeTexts({text.left(1024)}, progress, false);
    }

    void updateRegistry(const Progress& progress) override
    {
        QString error;
        if (!pipeline({registryCommand(progress, nowText())}, nullptr, error)) {
            raiseIfDisconnected(error);
            raiseDatabaseError(error);
        }
    }

private:
    struct Command {
        std::string sql; // a prepared statement's name when it starts with the prefix
        Params params;
        std::vector<int> formats = {}; // per parameter, 1 binary; empty: all text
    };

    static const protocol::selection::BoundValue*
        findParam(const protocol::selection::BoundStatement& where, const QString& name)
    {
        for (const auto& p : where.params)
            if (p.name.compare(name, Qt::CaseInsensitive) == 0)
                return &p;
        return nullptr;
    }

    static std::string textOf(const rtl::Variant& v)
    {
        const QVariant b = datacore::sqlvalues::toBind(v, ftUnknown,
                                                       datacore::sqlvalues::Dialect::PG);
        if (b.typeId() == QMetaType::Double)
            return number(b.toDouble());
        return b.toString().toStdString();
    }

    static std::vector<const char*> values(const Params& p)
    {
        std::vector<const char*> out;
        for (const auto& s : p)
            out.push_back(s.c_str());
        return out;
    }

    std::string named(const char* name) const { return prefix_ + name; }

    // Inside an open transaction: the texts, the registry row (and the counts), and COMMIT.
    void writeTexts(const QStringList& texts, const Progress& progress, bool counts)
    {
        ArrayText failures;
        for (const QString& t : texts)
            failures.add(t);
        const std::string now = nowText();
        std::vector<Command> writes{{named("log"),
                                     {user_, now, company_, run_, program_, processDate_,
                                      std::to_string(key_.thread), failures.text()}},
                                    registryCommand(progress, now)};
        if (counts && key_.id != 0)
            writes.push_back(countsCommand(progress));
        writes.push_back({"COMMIT", {}});
        QString error;
        if (!pipeline(std::move(writes), nullptr, error)) {
            rollback();
            raiseIfDisconnected(error);
            raiseDatabaseError(error);
        }
    }

    Command leaseCommand() const
    {
        return {named("lease"),
                {std::to_string(leaseSeconds()) + " seconds", id_, key_.token.toStdString()}};
    }
    Command countsCommand(const Progress& p) const
    {
        return {named("counts"),
                {id_, std::to_string(p.processed - p.failed), std::to_string(p.failed)}};
    }
    // results: those of BEGIN and the lease first. Without the lease the transaction is
    // rolled back and the run stops.
    void checkLease(const std::vector<Result>& results)
    {
        if (key_.id == 0)
            return;
        if (results.size() >= 2 && PQntuples(results[1].r) == 1)
            return;
        rollback();
        throw LeaseLost(leaseLostText(key_.id));
    }

    Command registryCommand(const Progress& p, const std::string& now) const
    {
        return {named("registry"),
                {company_, run_, user_, program_, number(p.employee), std::to_string(p.processed),
                 std::to_string(p.failed), p.step.toStdString(), p.finished ? "S" : "N", now}};
    }

    // A connection the database dropped (a restart): no loan is to blame, the run stops.
    void raiseIfDisconnected(const QString& error) const
    {
        if (PQstatus(c_) == CONNECTION_OK)
            return;
        const QString detail = error.section(u'\n', 0, 0).trimmed();
        throw rtl::EDatabaseError(QStringLiteral("se perdió la conexión con la base de datos") +
                                  (detail.isEmpty() ? QString()
                                                    : QStringLiteral(" (") + detail + u')'));
    }

    void rollback()
    {
        if (PQtransactionStatus(c_) != PQTRANS_IDLE)
            PQclear(PQexec(c_, "ROLLBACK"));
    }

    // Sends the commands in one round trip; false with the first error's text when the
    // database refused one (the rest were skipped). results (when given) gets one per command.
    // meanwhile runs once the commands are sent, before their results are read.
    bool pipeline(std::vector<Command> commands, std::vector<Result>* results, QString& error,
                  const std::function<void()>& meanwhile = {})
    {
        error.clear();
        if (PQenterPipelineMode(c_) != 1) {
            error = errorText(c_, nullptr);
            return false;
        }
        std::vector<std::vector<const char*>> keep;
        std::vector<std::vector<int>> lengths;
        for (const auto& cmd : commands) {
            keep.push_back(values(cmd.params));
            const int n = int(cmd.params.size());
            const int* formats = nullptr;
            lengths.emplace_back();
            if (!cmd.formats.empty()) {
                for (const auto& p : cmd.params)
                    lengths.back().push_back(int(p.size()));
                formats = cmd.formats.data();
            }
            const int* sizes = formats ? lengths.back().data() : nullptr;
            const int ok = cmd.sql.rfind(prefix_, 0) == 0
                               ? PQsendQueryPrepared(c_, cmd.sql.c_str(), n, keep.back().data(),
                                                     sizes, formats, 0)
                               : PQsendQueryParams(c_, cmd.sql.c_str(), n, nullptr,
                                                   keep.back().data(), sizes, formats, 0);
            if (ok != 1) {
                error = errorText(c_, nullptr);
                break;
            }
        }
        PQpipelineSync(c_);
        if (meanwhile)
            meanwhile();
        const bool good = collectPipeline(commands.size(), results, error);
        PQexitPipelineMode(c_);
        if (!good)
            rollback();
        return good;
    }

    // The results of `count` commands sent in pipeline mode, to the sync; false with the first
    // error's text (error set before: a command that could not be sent).
    bool collectPipeline(size_t count, std::vector<Result>* results, QString& error)
    {
        bool good = error.isEmpty();
        for (size_t gaps = 0;;) {
            PGresult* r = PQgetResult(c_);
            if (!r) {
                // The end of one command's results; a broken connection gives nothing more.
                if (PQstatus(c_) != CONNECTION_OK || ++gaps > count + 1) {
                    if (good)
                        error = errorText(c_, nullptr);
                    good = false;
                    break;
                }
                continue;
            }
            const ExecStatusType st = PQresultStatus(r);
            if (st == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                break;
            }
            if (st == PGRES_FATAL_ERROR && good) {
                error = errorText(c_, r);
                good = false;
            } else if (st == PGRES_PIPELINE_ABORTED && good) {
                error = QStringLiteral("sentencia omitida");
                good = false;
            }
            if (results)
                results->emplace_back(r);
            else
                PQclear(r);
        }
        return good;
    }

    // A batch's decisions as arrays for the statements.
    struct Batch {
        BinaryArray done{BinaryArray::kInt4};
        BinaryArray amount{BinaryArray::kFloat8}, balance{BinaryArray::kFloat8},
            capital{BinaryArray::kFloat8}, instalment{BinaryArray::kFloat8},
            before{BinaryArray::kFloat8};
        BinaryArray tids{BinaryArray::kTid}, xmins{BinaryArray::kXid};         // written, as read
        BinaryArray keptTids{BinaryArray::kTid}, keptXmins{BinaryArray::kXid}; // not written
        ArrayText failures;
        int applied = 0, failed = 0, kept = 0;
        Progress next;
    };

    static std::string keyList(std::span<const SelectedLoan> loans)
    {
        ArrayText keys;
        for (const auto& l : loans)
            keys.add(l.loan);
        return keys.text();
    }

    // A loan as read, with its row's version when read without a lock.
    struct Row {
        LoanState state;
        std::string tid, xmin;
    };
    using Rows = std::unordered_map<int, Row>;

    // rows: the loans as kRead or kPeek gives them (the latter with each row's version).
    static void parseRows(const PGresult* rows, Rows& out)
    {
        const bool versioned = PQnfields(rows) > 10;
        const int n = PQntuples(rows);
        out.reserve(out.size() + size_t(n));
        for (int i = 0; i < n; ++i) {
            Row r;
            LoanState& s = r.state;
            s.found = true;
            s.active = QByteArray(PQgetvalue(rows, i, 1)).trimmed() == "A";
            s.disbursed = PQgetisnull(rows, i, 2) ? QString()
                                                  : QString::fromLatin1(PQgetvalue(rows, i, 2));
            s.instalments = std::atof(PQgetvalue(rows, i, 3));
            s.paid = std::atof(PQgetvalue(rows, i, 4));
            s.amount = std::atof(PQgetvalue(rows, i, 5));
            s.balance = std::atof(PQgetvalue(rows, i, 6));
            s.capital = std::atof(PQgetvalue(rows, i, 7));
            s.rate = std::atof(PQgetvalue(rows, i, 8));
            s.standing = PQgetisnull(rows, i, 9) ? -1 : std::atoi(PQgetvalue(rows, i, 9));
            if (versioned) {
                r.tid = PQgetvalue(rows, i, 10);
                r.xmin = PQgetvalue(rows, i, 11);
            }
            out.insert_or_assign(std::atoi(PQgetvalue(rows, i, 0)), std::move(r));
        }
    }

    static Batch decideBatch(std::span<const SelectedLoan> loans, const Rows& rows,
                             const Decide& decide, const Progress& progress)
    {
        Batch b;
        b.next = progress;
        for (const auto& loan : loans) {
            const auto it = rows.find(loan.loan);
            const Row* row = it == rows.end() ? nullptr : &it->second;
            const Decision d = decide(loan, row ? row->state : LoanState());
            const bool versioned = row && !row->tid.empty();
            if (d.update) {
                const LoanUpdate& u = *d.update;
                b.done.add(loan.loan);
                b.amount.add(u.amount);
                b.balance.add(u.balance);
                b.capital.add(u.capital);
                b.instalment.add(u.instalment);
                b.before.add(u.balanceBefore);
                if (versioned) {
                    b.tids.addTid(row->tid.c_str());
                    b.xmins.addXid(row->xmin.c_str());
                }
                ++b.applied;
            } else {
                if (versioned) {
                    b.keptTids.addTid(row->tid.c_str());
                    b.keptXmins.addXid(row->xmin.c_str());
                    ++b.kept;
                }
                if (!d.alreadyPaid) {
                    b.failures.add(logEntry(loan.loan, d.failure));
                    ++b.failed;
                    ++b.next.failed;
                }
            }
            ++b.next.processed;
            b.next.employee = loan.employee;
        }
        return b;
    }

    // The reader: a connection of its own, opened once the run has more than one batch. Any
    // fault of it only ends the reading ahead; the run's own connection reads instead.
    void readAhead(std::span<const SelectedLoan> batch)
    {
        if (plan_.empty() || batch.data() < plan_.data() ||
            batch.data() + batch.size() > plan_.data() + plan_.size())
            return;
        const size_t end = size_t(batch.data() - plan_.data()) + batch.size();
        // The next batch takes at most twice as many loans.
        const size_t from = std::max(end, aheadEnd_);
        sendRead(from, std::min(plan_.size(), end + 2 * batch.size()));
    }

    // plan_'s loans [from, to) read on the reader, when it is there and idle.
    void sendRead(size_t from, size_t to)
    {
        if (from >= to || readerFailed_ || (reader_ && reader_->busy))
            return;
        if (!readerReady())
            return;
        ArrayText keys;
        for (size_t i = from; i < to; ++i)
            keys.add(plan_[i].loan);
        const Params p{company_, keys.text(), processDate_};
        if (PQsendQueryPrepared(reader_->c, named("peek").c_str(), 3, values(p).data(), nullptr,
                                nullptr, 0) != 1) {
            readerFailed_ = true;
            return;
        }
        reader_->busy = true;
        aheadEnd_ = to;
    }

    // The rows read ahead, once they are there.
    void takeAhead()
    {
        if (!reader_ || !reader_->busy)
            return;
        reader_->busy = false;
        while (PGresult* r = PQgetResult(reader_->c)) {
            const Result held(r);
            if (PQresultStatus(r) == PGRES_TUPLES_OK && !readerFailed_)
                parseRows(r, rows_);
            else
                readerFailed_ = true;
        }
        if (readerFailed_)
            rows_.clear();
    }

    // While the write runs: the rows read ahead if they come first. The write is not waited
    // past: with the write's locks held, the reader may be queued behind a lock that waits
    // for them (a table lock asked for meanwhile), and is then taken after the commit.
    void takeAheadWhileWriting()
    {
        while (reader_ && reader_->busy) {
            if (PQconsumeInput(reader_->c) != 1 || !PQisBusy(reader_->c)) {
                takeAhead();
                return;
            }
            if (PQconsumeInput(c_) != 1 || !PQisBusy(c_))
                return;
            pollfd fds[2] = {{PQsocket(reader_->c), POLLIN, 0}, {PQsocket(c_), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
        }
    }

    // The reader's connection is made beside the run's first batch, on the run's parameters.
    void connectReader()
    {
        std::vector<std::string> keys, vals;
        if (PQconninfoOption* options = PQconninfo(c_)) {
            for (const PQconninfoOption* o = options; o->keyword; ++o)
                if (o->val && *o->val) {
                    keys.emplace_back(o->keyword);
                    vals.emplace_back(o->val);
                }
            PQconninfoFree(options);
        }
        if (keys.empty()) {
            readerFailed_ = true;
            return;
        }
        // The run's end waits for a connection still being made.
        if (std::find(keys.begin(), keys.end(), "connect_timeout") == keys.end()) {
            keys.emplace_back("connect_timeout");
            vals.emplace_back("10");
        }
        connecting_ = std::async(std::launch::async, [keys, vals, name = named("peek")] {
            std::vector<const char*> k, v;
            for (size_t i = 0; i < keys.size(); ++i) {
                k.push_back(keys[i].c_str());
                v.push_back(vals[i].c_str());
            }
            k.push_back(nullptr);
            v.push_back(nullptr);
            PGconn* c = PQconnectdbParams(k.data(), v.data(), 0);
            if (PQstatus(c) == CONNECTION_OK) {
                const Result prepared(PQprepare(c, name.c_str(), kPeek, 0, nullptr));
                if (PQresultStatus(prepared.r) == PGRES_COMMAND_OK)
                    return c;
            }
            PQfinish(c);
            return static_cast<PGconn*>(nullptr);
        });
    }

    // The reader once its connection is there; false while it is being made or failed.
    bool readerReady()
    {
        if (reader_)
            return true;
        if (!connecting_.valid() ||
            connecting_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return false;
        PGconn* c = connecting_.get();
        if (!c) {
            readerFailed_ = true;
            return false;
        }
        reader_.emplace(Reader{c});
        return true;
    }

    void startReader()
    {
        if (!reader_ && !connecting_.valid() && !readerFailed_)
            connectReader();
    }

    // The reader not wanted after all: one still being made is closed once it is there, on a
    // thread of its own, so that the run does not wait for it.
    void dropReader()
    {
        if (connecting_.valid() &&
            connecting_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            std::thread([pending = std::move(connecting_)]() mutable {
                if (PGconn* c = pending.get())
                    PQfinish(c);
            }).detach();
        closeReader();
    }

    void closeReader()
    {
        if (connecting_.valid())
            if (PGconn* c = connecting_.get())
                PQfinish(c);
        if (reader_)
            PQfinish(reader_->c);
        reader_.reset();
    }

    // The batch under row locks: the locking read, the movements before the update (their
    // "before" values from the loans as they stand), then the rest and COMMIT.
    bool lockedBatch(std::span<const SelectedLoan> loans, const Decide& decide, Progress& progress,
                     QString& error)
    {
        std::vector<Result> read;
        if (!pipeline({{"BEGIN", {}},
                       leaseCommand(),
                       {kJoinByRow, {}},
                       {named("read"), {company_, keyList(loans), processDate_}}},
                      &read, error)) {
            raiseIfDisconnected(error);
            return false;
        }
        checkLease(read);
        Rows rows;
        parseRows(read.back().r, rows);
        read.clear();
        const Batch b = decideBatch(loans, rows, decide, progress);
        const std::string now = nowText();
        std::vector<Command> writes;
        if (b.applied > 0) {
            writes.push_back({named("movement"),
                              {company_, b.done.data(), run_, processDate_,
                               number(key_.disbursement), user_, now, id_, b.before.data(),
                               b.amount.data(), b.balance.data(), b.capital.data(),
                               b.instalment.data()},
                              {0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}});
            writes.push_back({named("update"),
                              {company_, b.done.data(), processDate_, user_, now, b.amount.data(),
                               b.balance.data(), b.capital.data(), b.instalment.data()},
                              {0, 1, 0, 0, 0, 1, 1, 1, 1}});
        }
        return commitBatch(b, now, std::move(writes), progress, error);
    }

    // In the batch's open transaction: writes, then its failures, the registry row, the
    // counts and COMMIT; progress moves only with the commit.
    bool commitBatch(const Batch& b, const std::string& now, std::vector<Command> writes,
                     Progress& progress, QString& error)
    {
        if (b.failed > 0)
            writes.push_back({named("log"),
                              {user_, now, company_, run_, program_, processDate_,
                               std::to_string(key_.thread), b.failures.text()}});
        writes.push_back(registryCommand(b.next, now));
        writes.push_back(countsCommand(b.next));
        writes.push_back({"COMMIT", {}});
        if (!pipeline(std::move(writes), nullptr, error)) {
            rollback();
            raiseIfDisconnected(error);
            return false;
        }
        progress = b.next;
        return true;
    }

    QSqlDatabase qt_;
    PGconn* c_;
    RunKey key_;
    std::string prefix_;
    std::string company_, run_, user_, program_, processDate_, id_;
    std::vector<std::string> prepared_;
    struct Reader {
        PGconn* c = nullptr;
        bool busy = false; // a read was sent and its rows not taken yet
    };
    std::optional<Reader> reader_;
    std::future<PGconn*> connecting_;
    bool readerFailed_ = false;
    std::span<const SelectedLoan> plan_; // the run's loans, for reading ahead
    size_t aheadEnd_ = 0;                // plan_'s loans before it were read ahead
    Rows rows_;                          // read ahead, not yet taken by a batch
    LocalClaim local_;
    bool locked_ = false;
};

} // namespace

std::unique_ptr<RunStore> openPgRunStore(QSqlDatabase db, const RunKey& key)
{
    return std::make_unique<PgRunStore>(std::move(db), key);
}

} // namespace appserver::process
