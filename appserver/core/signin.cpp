/*
 * Signs a user in and creates and checks password hashes. A ProgramLogin call first drops the
 * session's identity, then unpacks the login array, passes the throttle, checks the password, and
 * then the user's state, company and program. Refusals go out through refuse as result 1 with a
 * text, while waits leave as a thrown DeferCall. The session takes the new identity as the last
 * step, once a run number is drawn. Password hashing needs libsodium initialised, which
 * registerSignIn does before the method can be called.
 */
#include "appserver/core/signin.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <sodium.h>

#include "appserver/core/callcontext.h"
#include "appserver/core/log.h"
#include "appserver/core/metrics.h"
#include "appserver/sql/service_sql.h"
#include "protocol/messages.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"

namespace appserver {

namespace {

// One text for an unknown user and for a wrong password, so the answer doesn't tell which it was.
const QString kBadCredentials = QStringLiteral("Usuario o contraseña no válidos");
const QString kTooManyFailures = QStringLiteral(
    "Demasiados intentos fallidos desde esta dirección; espere un minuto e inténtelo de nuevo");

// Checked when the user does not exist, so that an unknown user costs as much as a wrong
// password and the answer time tells nothing.
const std::string& dummyHash()
{
    static const std::string hash = [] {
        char out[crypto_pwhash_STRBYTES];
        const char pw[] = "-";
        // The same interactive limits as in hashPassword. Verifying repeats the cost written in
        // the hash string, so different limits here would make the two cases differ in time.
        if (crypto_pwhash_str(out, pw, 1, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            return std::string();
        return std::string(out);
    }();
    return hash;
}

// found stays false when no row matches, and also for an empty user name, which is not looked up.
struct UserRow {
    bool found = false;
    QString code;
    QString name;
    QString hash;
    QString type;
    QString state;
};

// Every statement of the sign-in goes through the server's one SQL helper; its failures carry
// the sign-in's prefix.
template <typename F>
auto signInSql(F&& body)
{
    try {
        return body();
    } catch (const rtl::EDatabaseError& e) {
        // Other exceptions pass through without the prefix.
        throw rtl::EDatabaseError(QStringLiteral("Error al iniciar sesión: ") + e.message());
    }
}

datacore::DataPacketField column(const char* name, TFieldType type)
{
    datacore::DataPacketField f;
    f.name = QLatin1String(name);
    f.type = type;
    return f;
}

QString text(const datacore::DataPacket& p, size_t row, size_t col)
{
    return p.rows[row][col].toStringOrEmpty().trimmed();
}

UserRow readUser(ServiceSql& sql, const QString& user)
{
    static const std::vector<datacore::DataPacketField> fields{column("COD_USUA", ftString),
                                                               column("NOM_USUA", ftString),
                                                               column("HAS_CLAV", ftString),
                                                               column("TIP_USUA", ftString),
                                                               column("EST_USUA", ftString)};
    const auto p = signInSql([&] {
        // Only the column is normalised here; the caller must pass the name already trimmed and in
        // upper case, as programLogin does, or nothing matches.
        return sql.select(QStringLiteral("SELECT COD_USUA, NOM_USUA, HAS_CLAV, TIP_USUA, EST_USUA "
                                         "FROM GN_USUAR WHERE UPPER(TRIM(COD_USUA)) = :usr"),
                          {{QStringLiteral("usr"), rtl::Variant(user)}}, fields);
    });
    UserRow row;
    if (!p.rows.empty()) {
        row.found = true;
        row.code = text(p, 0, 0).toUpper();
        row.name = text(p, 0, 1);
        row.hash = text(p, 0, 2);
        row.type = text(p, 0, 3);
        row.state = text(p, 0, 4).toUpper();
    }
    return row;
}

std::vector<int> readGrants(ServiceSql& sql, const QString& user)
{
    static const std::vector<datacore::DataPacketField> fields{column("COD_EMPR", ftInteger)};
    const auto p = signInSql([&] {
        // The order is visible outside: the client receives the granted companies in this
        // sequence.
        return sql.select(QStringLiteral("SELECT COD_EMPR FROM GN_USEMP "
                                         "WHERE UPPER(TRIM(COD_USUA)) = :usr ORDER BY COD_EMPR"),
                          {{QStringLiteral("usr"), rtl::Variant(user)}}, fields);
    });
    std::vector<int> out;
    for (const auto& r : p.rows)
        out.push_back(r[0].toInt());
    return out;
}

bool programExists(ServiceSql& sql, const QString& program)
{
    static const std::vector<datacore::DataPacketField> fields{column("COD_PROG", ftString)};
    return !signInSql([&] {
                return sql.select(QStringLiteral("SELECT COD_PROG FROM GN_PROGR "
                                                 "WHERE UPPER(TRIM(COD_PROG)) = :prog"),
                                  {{QStringLiteral("prog"), rtl::Variant(program)}}, fields);
            }).rows.empty();
}

// A new run number from the database's counter, recorded with the user it is handed to, so
// that every server on the database can tell whose it is.
int newRunNumber(ServiceSql& sql, const QString& user, int company)
{
    static const std::vector<datacore::DataPacketField> fields{column("RMT_SESI", ftInteger)};
    // Pads to eight characters: "ANA" gets five blanks, and a longer code stays whole.
    const rtl::Variant code(user.leftJustified(8, QLatin1Char(' ')));
    // The insert itself returns the number, so no second query has to find the new row.
    const auto p = signInSql([&] {
        return sql
            .select(QStringLiteral(
                        "INSERT INTO GN_SESIO (COD_USUA, COD_EMPR, ACT_USUA, ACT_HORA, ACT_ESTA) "
                        "VALUES (:usr, :emp, :usr, :hora, 'A') RETURNING RMT_SESI"),
                    {{QStringLiteral("usr"), code},
                     {QStringLiteral("emp"), rtl::Variant::fromSmallint(qint16(company))},
                     {QStringLiteral("hora"), rtl::Variant::fromDate(rtl::now())}},
                    fields);
    });
    // A missing number is an error, as the session must not start with a made-up run number.
    if (p.rows.empty() || p.rows[0][0].isEmptyOrNull())
        throw rtl::EDatabaseError(QStringLiteral("Error al iniciar sesión: sin número de proceso"));
    return p.rows[0][0].toInt();
}

// Counts the refusal by its reason, puts the text in the third argument and gives result 1. args
// must already be known to have three elements.
rtl::Variant refuse(rtl::VariantList& args, SignInFailure reason, const QString& text)
{
    metrics().signInFailed(reason);
    args[2] = rtl::Variant(text);
    return rtl::Variant(1);
}

// Arguments travel back by reference: the login array goes home without its password.
void forgetPassword(rtl::VariantList& args)
{
    // Refused calls come here too, so the argument may be no array or one too short to hold a
    // password.
    if (args.empty() || !args[0].isArray() || args[0].arraySize() < 3)
        return;
    // Positions count from the array's low bound: with a bound of 1 the password is at index 3.
    args[0].setAt(args[0].arrayLowBound() + 2, rtl::Variant(QString()));
}

// The other servers' failures for this attempt; none when the database does not answer (the
// server's own counts still hold).
std::optional<SharedFailures::Counts> sharedCounts(SharedFailures* shared, const QString& user,
                                                   const QString& address)
{
    if (!shared)
        return std::nullopt;
    try {
        return shared->counts(user, address);
    } catch (const rtl::Exception& e) {
        logWarning(QStringLiteral("sign-in failures: ") + e.message());
        return std::nullopt;
    }
}

template <typename F>
void noteShared(SharedFailures* shared, F&& write)
{
    if (!shared)
        return;
    // A failure to write is logged and goes no further, so the shared table can't turn a decided
    // sign-in into an error.
    try {
        write(*shared);
    } catch (const rtl::Exception& e) {
        logWarning(QStringLiteral("sign-in failures: ") + e.message());
    }
}

rtl::Variant programLogin(Session& session, rtl::VariantList& args, LoginThrottle& throttle,
                          SharedFailures* shared)
{
    // Raised instead of refused, because refuse writes to args[2], which may not exist here.
    if (args.size() != 3)
        throw rtl::Exception(QStringLiteral("ProgramLogin espera 3 argumentos"));
    // A failed attempt never leaves an earlier identity in place.
    session.signOut();

    const rtl::Variant& login = args[0];
    if (!login.isArray() || login.arraySize() != 9)
        return refuse(args, SignInFailure::Malformed,
                      QStringLiteral("Datos de inicio de sesión no válidos"));
    const int lo = login.arrayLowBound();
    SignInInfo info;
    QString password;
    try {
        info.alias = login.at(lo + 0).toStringOrEmpty();
        info.user = login.at(lo + 1).toStringOrEmpty().trimmed().toUpper();
        // Taken as it came, without trimming: blanks are part of a password.
        password = login.at(lo + 2).toStringOrEmpty();
        info.userType = login.at(lo + 3).toStringOrEmpty().trimmed();
        // A value that doesn't convert raises, and the catch below turns that into a Malformed
        // refusal.
        info.company = login.at(lo + 4).toInt();
        info.program = login.at(lo + 5).toStringOrEmpty().trimmed().toUpper();
        info.clientAddress = login.at(lo + 6).toStringOrEmpty();
        info.protocol = login.at(lo + 7).toStringOrEmpty();
    } catch (const rtl::Exception&) {
        return refuse(args, SignInFailure::Malformed,
                      QStringLiteral("Datos de inicio de sesión no válidos"));
    }

    // The waits are timers of the transport, never a sleeping worker.
    const QString& address = session.peerAddress();
    const auto others = sharedCounts(shared, info.user, address);
    // The shared test needs both conditions. With a limit of 10, an address with 12 failures is
    // refused for a user who already failed from it (pair above 0), but a user with none from
    // there still gets a try, so neighbours behind one address aren't shut out by it.
    if (throttle.refusedAtOnce(info.user, address) ||
        (others && others->address >= throttle.limits().failuresPerMinute && others->pair > 0))
        return refuse(args, SignInFailure::Throttled, kTooManyFailures);
    auto wait = throttle.delayFor(info.user, address);
    // The longer wait applies, not the sum: 2 s by the server's own counts and 5 s by the shared
    // ones make 5 s.
    if (others)
        wait = std::max(wait, throttle.delayForCounts(others->pair, others->user));
    // delayServed marks a call that has done its waiting; without that test it would be deferred
    // again each time it came back.
    if (wait.count() > 0 && !currentCall().delayServed)
        throw DeferCall{wait};
    // Held until the function returns, so it covers the costly hash and the queries after it. When
    // none is free the call is put off for 5 ms and the worker is released.
    const LoginThrottle::CheckSlot slot(throttle);
    if (!slot)
        throw DeferCall{std::chrono::milliseconds(5)};

    ServiceSql sql(session.database());
    // An empty name skips the query but is then treated like any unknown user, hash check and
    // recorded failure included.
    const UserRow user = info.user.isEmpty() ? UserRow() : readUser(sql, info.user);
    bool passwordOk = false;
    // The check against the dummy hash runs for its time alone. Its result is dropped, so
    // passwordOk stays false even if the password happens to match that hash.
    if (user.found)
        passwordOk = verifyPassword(user.hash, password);
    else
        verifyPassword(protocol::fromUtf8(dummyHash()), password);
    if (!passwordOk) {
        throttle.recordFailure(info.user, address);
        noteShared(shared, [&](SharedFailures& f) { f.failed(info.user, address); });
        return refuse(args, SignInFailure::BadCredentials, kBadCredentials);
    }
    // Recorded before the remaining checks: a right password ends the pair's shared failures even
    // if the user is then refused as inactive or for the company or program. Those refusals add no
    // failure, and their more telling texts are given only to someone who knew the password.
    throttle.recordSuccess(info.user, address);
    noteShared(shared, [&](SharedFailures& f) { f.succeeded(info.user, address); });
    if (user.state != QLatin1String("A"))
        return refuse(args, SignInFailure::InactiveUser,
                      QStringLiteral("El usuario %1 no está activo").arg(user.code));

    info.user = user.code;
    info.grantedCompanies = readGrants(sql, user.code);
    const auto& g = info.grantedCompanies;
    if (std::find(g.begin(), g.end(), info.company) == g.end())
        return refuse(args, SignInFailure::CompanyNotGranted,
                      QStringLiteral("El usuario no tiene acceso a la empresa %1")
                          .arg(info.company));
    if (info.program.isEmpty() || !programExists(sql, info.program))
        return refuse(args, SignInFailure::ProgramNotAllowed,
                      QStringLiteral("Programa no autorizado: %1").arg(info.program));
    // The type stated in the login stands; the one in the user's row fills in when it is blank.
    if (info.userType.isEmpty())
        info.userType = user.type;

    // Drawn after the last check, so refused attempts leave no row in GN_SESIO.
    info.runNumber = newRunNumber(sql, info.user, info.company);

    rtl::VariantList companies;
    for (int c : g)
        companies.emplace_back(c);
    // Has to be filled before the move into signIn below, since info and g, a reference into it,
    // are not to be read after that.
    args[1] = rtl::Variant::arrayOf({rtl::Variant(info.user), rtl::Variant(user.name),
                                     rtl::Variant(info.company), rtl::Variant(info.program),
                                     rtl::Variant::array(companies), rtl::Variant(info.userType),
                                     rtl::Variant(info.runNumber)});
    args[2] = rtl::Variant(QString());
    session.signIn(std::move(info));
    return rtl::Variant(0);
}

} // namespace

bool verifyPassword(const QString& hash, const QString& password)
{
    const QByteArray h = hash.toLatin1();
    const QByteArray p = password.toUtf8();
    // A string of the full size is refused as well, because the buffer must keep room for the
    // terminating zero.
    if (h.isEmpty() || h.size() >= crypto_pwhash_STRBYTES)
        return false;
    // Zero-filled, so the copied hash is terminated whatever its length; libsodium reads it as a C
    // string.
    char buf[crypto_pwhash_STRBYTES] = {};
    memcpy(buf, h.constData(), size_t(h.size()));
    return crypto_pwhash_str_verify(buf, p.constData(), quint64(p.size())) == 0;
}

QString hashPassword(const QString& password)
{
    // Safe to repeat: sodium_init gives 1 when the library is already initialised, and only a
    // negative result is a failure.
    if (sodium_init() < 0)
        throw rtl::Exception(QStringLiteral("No se pudo iniciar la librería criptográfica"));
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, utf8.constData(), quint64(utf8.size()),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw rtl::Exception(QStringLiteral("No se pudo calcular la clave del usuario"));
    return QString::fromLatin1(out);
}

void registerSignIn(Registry& registry, LoginThrottle& throttle, SharedFailures* shared)
{
    if (sodium_init() < 0)
        throw rtl::Exception(QStringLiteral("No se puede iniciar libsodium"));
    // Computed now, after sodium_init, or the first unknown user would wait for this hash on top
    // of the check.
    dummyHash();
    // The method keeps a reference to throttle and the shared pointer, so both must outlive its
    // use in the registry.
    registry.addMethod(
        QLatin1String(kProgramLogin),
        [&throttle, shared](Session& s, rtl::VariantList& args) {
            const rtl::Variant result = programLogin(s, args, throttle, shared);
            // Reached on success and on refusal. A DeferCall leaves as an exception and passes
            // over it, so the arguments of a deferred call still hold the password.
            forgetPassword(args);
            return result;
        },
        Access::BeforeSignIn);
}

} // namespace appserver
