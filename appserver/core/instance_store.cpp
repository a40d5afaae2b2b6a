/*
 * Keeps server instances as rows of GN_INSTA, one statement per operation, so several servers on
 * one database see the same state. A row is inserted as not signed in, gains its user data at
 * sign-in, loses it at sign-out and disappears on removal or expiry. FEC_ULTI carries the time of
 * last use: touch() and keepAlive() move it forward, and expire() measures age from it. The
 * methods take the row's key, which keyOf() derives from a token, and run their SQL through
 * instanceSql().
 */
#include "appserver/core/instance_store.h"

#include <sodium.h>

#include <QStringList>

#include "appserver/core/database.h"
#include "appserver/sql/service_sql.h"

namespace appserver {

namespace {

using datacore::DataPacketField;

DataPacketField column(const char* name, TFieldType type)
{
    DataPacketField f;
    f.name = QLatin1String(name);
    f.type = type;
    return f;
}

// Maps each byte to one character, which is exact for the ASCII hex that keyOf() produces.
rtl::Variant text(const std::string& s)
{
    return rtl::Variant(QString::fromLatin1(s.data(), qsizetype(s.size())));
}

QString trimmed(const rtl::Variant& v)
{
    return v.toStringOrEmpty().trimmed();
}

// Inverse of companiesOf(): {1, 5, 12} becomes "1,5,12" and an empty list becomes "".
QString companiesText(const std::vector<int>& companies)
{
    QStringList parts;
    for (int c : companies)
        parts << QString::number(c);
    return parts.join(QLatin1Char(','));
}

std::vector<int> companiesOf(const QString& text)
{
    std::vector<int> out;
    // Skipping empty parts makes "" give an empty list; otherwise it would give one company, 0. A
    // part that is not a number also reads as 0.
    for (const QString& p : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out.push_back(p.toInt());
    return out;
}

// The instance statements' failures say what they were about.
template <typename F>
auto instanceSql(const Database& database, F&& body)
{
    // The ServiceSql is built inside the try, so a database error raised while getting the
    // connection carries the same prefix as one from the statement. Other exception types pass
    // through unchanged.
    try {
        ServiceSql sql(database.threadConnection());
        return body(sql);
    } catch (const rtl::EDatabaseError& e) {
        throw rtl::EDatabaseError(
            QStringLiteral("Error en las instancias del servidor de aplicaciones: ") + e.message());
    }
}

} // namespace

// Hashes the token with unkeyed BLAKE2b to 32 bytes and writes them as 64 lowercase hex digits.
// The same token gives the same key on every server, and the token can't be read back from the
// key.
std::string InstanceStore::keyOf(const std::string& token)
{
    unsigned char hash[32];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    // Two digits per byte plus the terminating zero: 32 * 2 + 1 = 65.
    char hex[sizeof hash * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return std::string(hex);
}

void InstanceStore::created(const std::string& key, const QString& classId, const QString& progId,
                            const QString& peer)
{
    // IND_FIRM starts as 'N', so the row is under the unsigned timeout until signedIn() changes
    // it.
    return instanceSql(database_, [&](ServiceSql& sql) {
        sql.exec(QStringLiteral(
                     "INSERT INTO GN_INSTA (HAS_TOKE, CLA_INST, PRG_INST, DIR_PEER, IND_FIRM, "
                     "FEC_ULTI, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (:key, :cla, :prg, "
                     ":peer, 'N', LOCALTIMESTAMP, 'SERVIDOR', LOCALTIMESTAMP, 'A')"),
                 {{QStringLiteral("key"), text(key)},
                  {QStringLiteral("cla"), rtl::Variant(classId)},
                  {QStringLiteral("prg"), rtl::Variant(progId)},
                  {QStringLiteral("peer"), rtl::Variant(peer.left(64))}});
    });
}

// Refreshes the last use and reads the row in one UPDATE ... RETURNING, so expire() on another
// server can't delete it between the two. Age is not checked here: a row counts as live until it
// is deleted.
std::optional<StoredInstance> InstanceStore::touch(const std::string& key)
{
    // The order must match the RETURNING list and the r[0] to r[12] indexes below; a new column
    // has to be added in all three places.
    static const std::vector<DataPacketField> fields{
        column("CLA_INST", ftString), column("PRG_INST", ftString),  column("DIR_PEER", ftString),
        column("IND_FIRM", ftString), column("ALI_USUA", ftString),  column("COD_USUA", ftString),
        column("TIP_USUA", ftString), column("COD_EMPR", ftInteger), column("COD_PROG", ftString),
        column("DIR_CLIE", ftString), column("PRO_CLIE", ftString),  column("LIS_EMPR", ftString),
        column("RMT_SESI", ftInteger)};
    return instanceSql(database_, [&](ServiceSql& sql) -> std::optional<StoredInstance> {
        const auto p = sql.select(
            QStringLiteral("UPDATE GN_INSTA SET FEC_ULTI = LOCALTIMESTAMP WHERE HAS_TOKE = :key "
                           "RETURNING CLA_INST, PRG_INST, DIR_PEER, IND_FIRM, ALI_USUA, COD_USUA, "
                           "TIP_USUA, COD_EMPR, COD_PROG, DIR_CLIE, PRO_CLIE, LIS_EMPR, RMT_SESI"),
            {{QStringLiteral("key"), text(key)}}, fields);
        if (p.rows.empty())
            return std::nullopt;
        const auto& r = p.rows[0];
        StoredInstance s;
        s.classId = trimmed(r[0]);
        s.progId = trimmed(r[1]);
        s.peer = trimmed(r[2]);
        s.signedIn = trimmed(r[3]) == QLatin1String("S");
        // Without a sign-in the user columns are NULL, so info keeps its defaults.
        if (s.signedIn) {
            s.info.alias = r[4].toStringOrEmpty();
            s.info.user = trimmed(r[5]);
            s.info.userType = trimmed(r[6]);
            s.info.company = r[7].isEmptyOrNull() ? 0 : r[7].toInt();
            s.info.program = trimmed(r[8]);
            s.info.clientAddress = r[9].toStringOrEmpty();
            s.info.protocol = r[10].toStringOrEmpty();
            s.info.grantedCompanies = companiesOf(r[11].toStringOrEmpty());
            s.info.runNumber = r[12].isEmptyOrNull() ? 0 : r[12].toInt();
        }
        return s;
    });
}

// Overwrites all the user data of the row, so a second sign-in replaces the first. Texts are cut
// to fixed lengths before they are stored, so touch() may return a shorter value than was given
// here; the company list is not cut.
void InstanceStore::signedIn(const std::string& key, const SignInInfo& info)
{
    const int n = instanceSql(database_, [&](ServiceSql& sql) {
        return sql.exec(
            QStringLiteral("UPDATE GN_INSTA SET IND_FIRM = 'S', ALI_USUA = :ali, COD_USUA = :usr, "
                           "TIP_USUA = :tip, COD_EMPR = :emp, COD_PROG = :prog, DIR_CLIE = :cli, "
                           "PRO_CLIE = :pro, LIS_EMPR = :emps, RMT_SESI = :run, "
                           "FEC_ULTI = LOCALTIMESTAMP, ACT_USUA = :usr, ACT_HORA = LOCALTIMESTAMP "
                           "WHERE HAS_TOKE = :key"),
            {{QStringLiteral("ali"), rtl::Variant(info.alias.left(100))},
             {QStringLiteral("usr"), rtl::Variant(info.user.left(30))},
             {QStringLiteral("tip"), rtl::Variant(info.userType.left(30))},
             {QStringLiteral("emp"), rtl::Variant(info.company)},
             {QStringLiteral("prog"), rtl::Variant(info.program.left(30))},
             {QStringLiteral("cli"), rtl::Variant(info.clientAddress.left(100))},
             {QStringLiteral("pro"), rtl::Variant(info.protocol.left(30))},
             {QStringLiteral("emps"), rtl::Variant(companiesText(info.grantedCompanies))},
             {QStringLiteral("run"), rtl::Variant(info.runNumber)},
             {QStringLiteral("key"), text(key)}});
    });
    // Closed or expired on another server while the sign-in ran.
    if (n == 0)
        throw rtl::EDatabaseError(
            QStringLiteral("Instancia del servidor de aplicaciones no válida o caducada"));
}

// The row stays and can be signed in again. FEC_ULTI is left alone, so the unsigned timeout now
// counts from the last use, not from the sign-out. A key with no row is not an error.
void InstanceStore::signedOut(const std::string& key)
{
    return instanceSql(database_, [&](ServiceSql& sql) {
        sql.exec(
            QStringLiteral("UPDATE GN_INSTA SET IND_FIRM = 'N', ALI_USUA = NULL, COD_USUA = NULL, "
                           "TIP_USUA = NULL, COD_EMPR = NULL, COD_PROG = NULL, DIR_CLIE = NULL, "
                           "PRO_CLIE = NULL, LIS_EMPR = NULL, RMT_SESI = NULL, "
                           "ACT_HORA = LOCALTIMESTAMP WHERE HAS_TOKE = :key"),
            {{QStringLiteral("key"), text(key)}});
    });
}

// True only for the call that deleted the row; repeating it, or calling it after expiry, gives
// false.
bool InstanceStore::removed(const std::string& key)
{
    return instanceSql(database_, [&](ServiceSql& sql) {
        return sql.exec(QStringLiteral("DELETE FROM GN_INSTA WHERE HAS_TOKE = :key"),
                        {{QStringLiteral("key"), text(key)}}) > 0;
    });
}

// Refreshes many rows in one statement by sending the keys as one comma-separated parameter that
// the database splits again. This relies on keys without commas, which hex digits satisfy. Keys
// whose rows are gone are ignored, not recreated.
void InstanceStore::keepAlive(const std::vector<std::string>& keys)
{
    if (keys.empty())
        return;
    QStringList list;
    for (const auto& k : keys)
        list << QString::fromLatin1(k.data(), qsizetype(k.size()));
    return instanceSql(database_, [&](ServiceSql& sql) {
        sql.exec(QStringLiteral("UPDATE GN_INSTA SET FEC_ULTI = LOCALTIMESTAMP "
                                "WHERE HAS_TOKE = ANY(string_to_array(:keys, ','))"),
                 {{QStringLiteral("keys"), rtl::Variant(list.join(QLatin1Char(',')))}});
    });
}

// Deletes the rows unused for longer than their state allows and returns how many went. For
// example, with an idle timeout of 3600 s and an unsigned one of 300 s, a row last used 600 s ago
// stays if signed in and goes if not.
int InstanceStore::expire()
{
    return instanceSql(database_, [&](ServiceSql& sql) {
        return sql.exec(
            QStringLiteral("DELETE FROM GN_INSTA WHERE FEC_ULTI < LOCALTIMESTAMP - CASE IND_FIRM "
                           "WHEN 'S' THEN make_interval(secs => :idle) "
                           "ELSE make_interval(secs => :unsig) END"),
            {{QStringLiteral("idle"), rtl::Variant(int(idleTimeout_.count()))},
             {QStringLiteral("unsig"), rtl::Variant(int(unsignedTimeout_.count()))}});
    });
}

} // namespace appserver
