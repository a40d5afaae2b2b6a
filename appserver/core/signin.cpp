#include "appserver/core/signin.h"

#include <algorithm>
#include <cstring>

#include <QSqlError>
#include <QSqlQuery>

#include <sodium.h>

#include "appserver/core/callcontext.h"
#include "protocol/messages.h"
#include "rtl/errors.h"

namespace appserver {

namespace {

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
        if (crypto_pwhash_str(out, pw, 1, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            return std::string();
        return std::string(out);
    }();
    return hash;
}

struct UserRow {
    bool found = false;
    QString code;
    QString name;
    QString hash;
    QString type;
    QString state;
};

QSqlQuery run(QSqlDatabase db, const QString& sql, const QString& bindName, const QString& value)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw rtl::EDatabaseError(QStringLiteral("Error al iniciar sesión: ") +
                                  q.lastError().text());
    q.bindValue(bindName, value);
    if (!q.exec())
        throw rtl::EDatabaseError(QStringLiteral("Error al iniciar sesión: ") +
                                  q.lastError().text());
    return q;
}

UserRow readUser(QSqlDatabase db, const QString& user)
{
    QSqlQuery q = run(db,
                      QStringLiteral("SELECT COD_USUA, NOM_USUA, HAS_CLAV, TIP_USUA, EST_USUA "
                                     "FROM GN_USUAR WHERE UPPER(TRIM(COD_USUA)) = :usr"),
                      QStringLiteral(":usr"), user);
    UserRow row;
    if (q.next()) {
        row.found = true;
        row.code = q.value(0).toString().trimmed().toUpper();
        row.name = q.value(1).toString().trimmed();
        row.hash = q.value(2).toString().trimmed();
        row.type = q.value(3).toString().trimmed();
        row.state = q.value(4).toString().trimmed().toUpper();
    }
    return row;
}

std::vector<int> readGrants(QSqlDatabase db, const QString& user)
{
    QSqlQuery q = run(db,
                      QStringLiteral("SELECT COD_EMPR FROM GN_USEMP "
                                     "WHERE UPPER(TRIM(COD_USUA)) = :usr ORDER BY COD_EMPR"),
                      QStringLiteral(":usr"), user);
    std::vector<int> out;
    while (q.next())
        out.push_back(q.value(0).toInt());
    return out;
}

bool programExists(QSqlDatabase db, const QString& program)
{
    QSqlQuery q = run(db,
                      QStringLiteral("SELECT COD_PROG FROM GN_PROGR "
                                     "WHERE UPPER(TRIM(COD_PROG)) = :prog"),
                      QStringLiteral(":prog"), program);
    return q.next();
}

rtl::Variant refuse(rtl::VariantList& args, const QString& text)
{
    args[2] = rtl::Variant(text);
    return rtl::Variant(1);
}

// Arguments travel back by reference: the login array goes home without its password.
void forgetPassword(rtl::VariantList& args)
{
    if (args.empty() || !args[0].isArray() || args[0].arraySize() < 3)
        return;
    args[0].setAt(args[0].arrayLowBound() + 2, rtl::Variant(QString()));
}

rtl::Variant programLogin(Session& session, rtl::VariantList& args, LoginThrottle& throttle)
{
    if (args.size() != 3)
        throw rtl::Exception(QStringLiteral("ProgramLogin espera 3 argumentos"));
    // A failed attempt never leaves an earlier identity in place.
    session.signOut();

    const rtl::Variant& login = args[0];
    if (!login.isArray() || login.arraySize() != 9)
        return refuse(args, QStringLiteral("Datos de inicio de sesión no válidos"));
    const int lo = login.arrayLowBound();
    SignInInfo info;
    QString password;
    try {
        info.alias = login.at(lo + 0).toStringOrEmpty();
        info.user = login.at(lo + 1).toStringOrEmpty().trimmed().toUpper();
        password = login.at(lo + 2).toStringOrEmpty();
        info.userType = login.at(lo + 3).toStringOrEmpty().trimmed();
        info.company = login.at(lo + 4).toInt();
        info.program = login.at(lo + 5).toStringOrEmpty().trimmed().toUpper();
        info.clientAddress = login.at(lo + 6).toStringOrEmpty();
        info.protocol = login.at(lo + 7).toStringOrEmpty();
    } catch (const rtl::Exception&) {
        return refuse(args, QStringLiteral("Datos de inicio de sesión no válidos"));
    }

    // The waits are timers of the transport, never a sleeping worker.
    if (throttle.refusedAtOnce(info.user, session.peerAddress()))
        return refuse(args, kTooManyFailures);
    const auto wait = throttle.delayFor(info.user, session.peerAddress());
    if (wait.count() > 0 && !currentCall().delayServed)
        throw DeferCall{wait};
    const LoginThrottle::CheckSlot slot(throttle);
    if (!slot)
        throw DeferCall{std::chrono::milliseconds(5)};

    QSqlDatabase db = session.database();
    const UserRow user = info.user.isEmpty() ? UserRow() : readUser(db, info.user);
    bool passwordOk = false;
    if (user.found)
        passwordOk = verifyPassword(user.hash, password);
    else
        verifyPassword(protocol::fromUtf8(dummyHash()), password);
    if (!passwordOk) {
        throttle.recordFailure(info.user, session.peerAddress());
        return refuse(args, kBadCredentials);
    }
    throttle.recordSuccess(info.user, session.peerAddress());
    if (user.state != QLatin1String("A"))
        return refuse(args, QStringLiteral("El usuario %1 no está activo").arg(user.code));

    info.user = user.code;
    info.grantedCompanies = readGrants(db, user.code);
    const auto& g = info.grantedCompanies;
    if (std::find(g.begin(), g.end(), info.company) == g.end())
        return refuse(args, QStringLiteral("El usuario no tiene acceso a la empresa %1")
                                .arg(info.company));
    if (info.program.isEmpty() || !programExists(db, info.program))
        return refuse(args, QStringLiteral("Programa no autorizado: %1").arg(info.program));
    if (info.userType.isEmpty())
        info.userType = user.type;

    rtl::VariantList companies;
    for (int c : g)
        companies.emplace_back(c);
    args[1] = rtl::Variant::arrayOf({rtl::Variant(info.user), rtl::Variant(user.name),
                                     rtl::Variant(info.company), rtl::Variant(info.program),
                                     rtl::Variant::array(companies),
                                     rtl::Variant(info.userType)});
    args[2] = rtl::Variant(QString());
    session.signIn(std::move(info));
    return rtl::Variant(0);
}

} // namespace

bool verifyPassword(const QString& hash, const QString& password)
{
    const QByteArray h = hash.toLatin1();
    const QByteArray p = password.toUtf8();
    if (h.isEmpty() || h.size() >= crypto_pwhash_STRBYTES)
        return false;
    char buf[crypto_pwhash_STRBYTES] = {};
    memcpy(buf, h.constData(), size_t(h.size()));
    return crypto_pwhash_str_verify(buf, p.constData(), quint64(p.size())) == 0;
}

void registerSignIn(Registry& registry, LoginThrottle& throttle)
{
    if (sodium_init() < 0)
        throw rtl::Exception(QStringLiteral("No se puede iniciar libsodium"));
    dummyHash();
    registry.addMethod(
        QLatin1String(kProgramLogin),
        [&throttle](Session& s, rtl::VariantList& args) {
            const rtl::Variant result = programLogin(s, args, throttle);
            forgetPassword(args);
            return result;
        },
        Access::BeforeSignIn);
}

} // namespace appserver
