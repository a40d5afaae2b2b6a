/*
 * Relays a client's calls to another application server. pointBridge() checks and records the
 * target without contacting it; forwarded() opens the connection at the first call and keeps it in
 * the instance for later ones. forwardCall() also watches login calls and copies an accepted
 * sign-in into the local session. That session state then decides the read timeout and how much of
 * an error the client sees.
 */
#include "appserver/core/bridge.h"

#include "appserver/core/rpcerror.h"
#include "appserver/core/signin.h"
#include "protocol/client.h"
#include "protocol/messages.h"
#include "protocol/variant_json.h"
#include "rtl/errors.h"

namespace appserver {

using nlohmann::json;

namespace {

bool isLoopback(const QString& host)
{
    if (host == QLatin1String("::1") || host == QLatin1String("[::1]"))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts[0] != QLatin1String("127"))
        return false;
    for (const QString& p : parts) {
        bool ok = false;
        const int n = p.toInt(&ok);
        if (!ok || n < 0 || n > 255 || p.size() > 3)
            return false;
    }
    return true;
}

bool hostAllowed(const QString& host, const QStringList& allowedHosts)
{
    return isLoopback(host) || allowedHosts.contains(QStringLiteral("*")) ||
           allowedHosts.contains(host, Qt::CaseInsensitive);
}

} // namespace

void pointBridge(Instance& instance, rtl::VariantList& args, const QStringList& allowedHosts)
{
    Session& session = *instance.session;
    if (!session.isBridge())
        throw RpcError{protocol::kUnknownMethod,
                       QStringLiteral("Set_Appserver solo se admite en el puente")};
    if (args.size() != 2)
        throw RpcError{protocol::kInvalidParams,
                       QStringLiteral("Set_Appserver espera 2 argumentos")};
    const QString proto = args[0].toStringOrEmpty().trimmed();
    const QString server = args[1].toStringOrEmpty().trimmed();
    try {
        // A server text that fails to parse throws here, before the session or the previous target
        // is touched.
        protocol::Endpoint e = protocol::Endpoint::parse(server, protocol::defaultPort());
        // The protocol argument can only turn TLS on; any other value leaves what the server text
        // gave.
        if (proto.startsWith(QLatin1String("HTTPS"), Qt::CaseInsensitive) ||
            proto.startsWith(QLatin1String("TLS"), Qt::CaseInsensitive))
            e.tls = true;
        const QString host = protocol::fromUtf8(e.host);
        if (!hostAllowed(host, allowedHosts))
            throw RpcError{protocol::kBridgeError,
                           QStringLiteral("Servidor no permitido para el puente: ") + host};
        e.caFile = protocol::utf8(qEnvironmentVariable("CBP_APPSERVER_CA"));
        // Nothing is contacted yet: the answer is the same whatever listens at the target (or
        // does not), so that an unsigned client cannot use the bridge to probe ports.
        session.signOut();
        // The old connection goes together with the old sign-in, so the next call cannot reach the
        // former target.
        instance.forward.reset();
        instance.forwardTo = std::move(e);
    } catch (const rtl::Exception& ex) {
        throw RpcError{protocol::kBridgeError, ex.message()};
    }
}

namespace {

constexpr int kUnsignedReplySeconds = 30;

const QString kUnreachable =
    QStringLiteral("El puente no puede comunicar con el servidor de aplicaciones indicado");

// Runs fn against the forwarded connection, opened on first use. Before sign-in every failure
// to reach or understand the target gives one text, whatever its cause.
template <typename Fn>
json forwarded(Instance& instance, Fn&& fn)
{
    // Taken before the call, so a login itself still runs under the unsigned rules.
    const bool signedIn = instance.session->signedIn();
    try {
        if (!instance.forward) {
            // A copy, so the short timeout does not replace the one kept in forwardTo for use
            // after sign-in.
            protocol::Endpoint e = *instance.forwardTo;
            e.readTimeoutSec = kUnsignedReplySeconds;
            auto client = std::make_unique<protocol::Client>(e);
            client->connect(QLatin1String(protocol::kClassicServer.classId),
                            QLatin1String(protocol::kClassicServer.progId));
            // Stored only once connect() has succeeded; after a failed attempt the next call tries
            // again.
            instance.forward = std::move(client);
        }
        // Before sign-in a target that never answers must not hold a worker for good; after
        // it, a call (a whole run) takes as long as it takes.
        instance.forward->setReadTimeout(signedIn ? instance.forwardTo->readTimeoutSec
                                                  : kUnsignedReplySeconds);
        return fn(*instance.forward);
    } catch (const rtl::Exception& ex) {
        if (!signedIn) {
            // Dropped so that the next call starts on a fresh connection. After sign-in the
            // connection is kept and the real message is passed on.
            instance.forward.reset();
            throw RpcError{protocol::kBridgeError, kUnreachable};
        }
        throw RpcError{protocol::kBridgeError, ex.message()};
    }
}

} // namespace

json forwardCall(Instance& instance, const QString& method, const json& args, bool isLogin)
{
    Session& session = *instance.session;
    json reply = forwarded(instance, [&](protocol::Client& c) {
        return c.callJson(protocol::utf8(method), args);
    });
    if (isLogin) {
        // Any login reply first ends the previous sign-in, so a refused or unreadable one leaves
        // the instance signed out.
        session.signOut();
        try {
            const rtl::Variant result = protocol::variantFromJson(reply["result"]);
            const rtl::VariantList sent = protocol::variantListFromJson(args);
            // Accepted only when the result is 0 and the first argument is an array of exactly 9
            // elements.
            if (!result.isEmptyOrNull() && result.toInt() == 0 && !sent.empty() &&
                sent[0].isArray() && sent[0].arraySize() == 9) {
                const rtl::Variant& login = sent[0];
                // Elements are addressed from the array's own low bound: with a bound of 1, the
                // user is at 2, the company at 5 and the program at 6.
                const int lo = login.arrayLowBound();
                SignInInfo info;
                info.user = login.at(lo + 1).toStringOrEmpty().trimmed().toUpper();
                info.company = login.at(lo + 4).toInt();
                info.program = login.at(lo + 5).toStringOrEmpty().trimmed().toUpper();
                // The bridge records only the company signed in to.
                info.grantedCompanies = {info.company};
                session.signIn(std::move(info));
            }
        } catch (const rtl::Exception&) {
            // Not a sign-in we can read: the instance stays signed out.
        }
    }
    return reply;
}

// Follows the same connection and error rules as forwardCall(), but leaves the session's sign-in
// alone.
json forwardProvider(Instance& instance, const std::string& name, const std::string& commandText,
                     const json& params)
{
    return forwarded(instance, [&](protocol::Client& c) {
        return c.providerJson(name, commandText, params);
    });
}

} // namespace appserver
