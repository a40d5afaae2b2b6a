#include "appserver/core/dispatcher.h"

#include <chrono>

#include "appserver/core/bridge.h"
#include "appserver/core/log.h"
#include "appserver/core/rpcerror.h"
#include "appserver/core/signin.h"
#include "appserver/protocol/client.h"
#include "appserver/protocol/datapacket_json.h"
#include "appserver/protocol/json_writer.h"
#include "appserver/protocol/messages.h"
#include "appserver/protocol/variant_json.h"
#include "rtl/errors.h"

namespace appserver {

using nlohmann::json;
using namespace protocol;

namespace {

const json& member(const json& params, const char* name)
{
    static const json none;
    if (!params.is_object())
        return none;
    const auto it = params.find(name);
    return it == params.end() ? none : *it;
}

const std::string& stringMember(const json& params, const char* name)
{
    const json& v = member(params, name);
    if (!v.is_string())
        throw RpcError{kInvalidParams, QStringLiteral("Falta el parámetro ") +
                                           QLatin1String(name)};
    return v.get_ref<const std::string&>();
}

const QString kNotSignedInText =
    QStringLiteral("No ha iniciado sesión en el servidor de aplicaciones");

} // namespace

Dispatcher::Dispatcher(const Registry& registry, InstanceTable& instances,
                       const Database* database)
    : registry_(registry), instances_(instances), database_(database)
{
}

std::string Dispatcher::handle(const std::string& body, const std::string& peer)
{
    const auto started = std::chrono::steady_clock::now();
    json request = json::parse(body, nullptr, false);
    if (request.is_discarded())
        return dump(makeError(nullptr, kParseError, QStringLiteral("JSON no válido")));
    if (!request.is_object())
        return dump(makeError(nullptr, kInvalidRequest, QStringLiteral("Solicitud no válida")));
    json id = nullptr;
    const bool notification = !request.contains("id");
    if (!notification)
        id = request["id"];
    const json& version = member(request, "jsonrpc");
    const json& method = member(request, "method");
    if (!version.is_string() || version.get_ref<const std::string&>() != "2.0" ||
        !method.is_string() || !(id.is_null() || id.is_string() || id.is_number()))
        return dump(makeError(nullptr, kInvalidRequest, QStringLiteral("Solicitud no válida")));

    const std::string& name = method.get_ref<const std::string&>();
    QString logText;
    QString outcome = QStringLiteral("ok");
    // The result is written straight after the reply's head; an error replaces it all.
    std::string out;
    JsonWriter w(out);
    w.raw("{\"jsonrpc\":\"2.0\",\"id\":").raw(dump(id)).raw(",\"result\":");
    try {
        dispatch(w, name, member(request, "params"), peer, logText);
        w.ch('}');
    } catch (const RpcError& e) {
        out = dump(makeError(id, e.code, e.message));
        outcome = QStringLiteral("error %1").arg(e.code);
    }
    if (logEnabled()) {
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - started).count();
        logLine(QStringLiteral("%1 %2%3 %4 %5 ms")
                    .arg(fromUtf8(peer), fromUtf8(name), logText, outcome)
                    .arg(ms, 0, 'f', 1));
    }
    return notification ? std::string() : std::move(out);
}

void Dispatcher::dispatch(JsonWriter& w, const std::string& method, const json& params,
                          const std::string& peer, QString& logText)
{
    try {
        if (method == kCall)
            return call(w, params, logText);
        if (method == kProvider)
            return provider(w, params, logText);
        if (method == kConnect)
            return connect(w, params, peer);
        if (method == kClose)
            return close(w, params);
    } catch (const RpcError&) {
        throw;
    } catch (const AccessDenied& e) {
        throw RpcError{kAccessDenied, e.message()};
    } catch (const rtl::Exception& e) {
        throw RpcError{kApplicationError, e.message()};
    } catch (const std::exception& e) {
        logLine(QStringLiteral("internal error: ") + QString::fromLocal8Bit(e.what()));
        throw RpcError{kInternalError, QStringLiteral("Error interno del servidor")};
    }
    throw RpcError{kMethodNotFound, QStringLiteral("Método de protocolo desconocido: ") +
                                        fromUtf8(method)};
}

void Dispatcher::connect(JsonWriter& w, const json& params, const std::string& peer)
{
    const QString classId = fromUtf8(stringMember(params, "classId"));
    const QString progId = fromUtf8(stringMember(params, "progId"));
    const ServerClass* c = findServerClass(classId, progId);
    if (!c)
        throw RpcError{kUnknownClass, QStringLiteral("Clase no registrada en el servidor: %1 (%2)")
                                          .arg(classId, progId)};
    auto session = std::make_shared<Session>(QLatin1String(c->classId), QLatin1String(c->progId),
                                             fromUtf8(peer), database_);
    const std::string token = instances_.add(std::make_shared<Instance>(std::move(session)));
    w.raw("{\"token\":").string(std::string_view(token)).raw(",\"server\":\"nbpdecom-server\"}");
}

std::shared_ptr<Instance> Dispatcher::instanceFor(const json& params)
{
    auto inst = instances_.find(stringMember(params, "token"));
    if (!inst)
        throw RpcError{kBadToken,
                       QStringLiteral("Instancia del servidor de aplicaciones no válida o caducada")};
    return inst;
}

namespace {

void writeCallResult(JsonWriter& w, const rtl::Variant& result, const rtl::VariantList& args)
{
    w.raw("{\"result\":");
    writeVariant(w, result);
    w.raw(",\"args\":");
    writeVariantList(w, args);
    w.ch('}');
}

} // namespace

void Dispatcher::call(JsonWriter& w, const json& params, QString& logText)
{
    auto inst = instanceFor(params);
    const QString method = fromUtf8(stringMember(params, "method"));
    logText = QLatin1Char(' ') + method;
    const json& argsJson = member(params, "args");
    if (!argsJson.is_array())
        throw RpcError{kInvalidParams, QStringLiteral("Falta el parámetro args")};
    Session& session = *inst->session;
    std::lock_guard lock(session.callMutex());

    if (method.compare(QLatin1String(kSetAppserver), Qt::CaseInsensitive) == 0) {
        rtl::VariantList args = variantListFromJson(argsJson);
        pointBridge(*inst, args);
        return writeCallResult(w, rtl::Variant(), args);
    }
    const bool isLogin = method.compare(QLatin1String(kProgramLogin), Qt::CaseInsensitive) == 0;
    if (inst->forward) {
        if (!isLogin && !session.signedIn())
            throw RpcError{kNotSignedIn, kNotSignedInText};
        w.raw(dump(forwardCall(*inst, method, argsJson, isLogin)));
        return;
    }
    const MethodEntry* entry = registry_.method(method);
    // Before sign-in every name but the open ones gets the same answer, so that an unsigned
    // client cannot tell which methods exist.
    if (!session.signedIn() && (!entry || entry->access == Access::SignedIn))
        throw RpcError{kNotSignedIn, kNotSignedInText};
    if (!entry)
        throw RpcError{kUnknownMethod, QStringLiteral("Método desconocido: ") + method};
    rtl::VariantList args;
    try {
        args = variantListFromJson(argsJson);
    } catch (const rtl::Exception& e) {
        throw RpcError{kInvalidParams, e.message()};
    }
    const rtl::Variant result = entry->handler(session, args);
    if (isLogin)
        logText += session.signedIn() ? QStringLiteral(" user=") + session.user()
                                      : QStringLiteral(" refused");
    writeCallResult(w, result, args);
}

void Dispatcher::provider(JsonWriter& w, const json& params, QString& logText)
{
    auto inst = instanceFor(params);
    const std::string& name = stringMember(params, "provider");
    const std::string& commandText = stringMember(params, "commandText");
    const json& paramsJson = member(params, "params");
    logText = QLatin1Char(' ') + fromUtf8(name);
    Session& session = *inst->session;
    std::lock_guard lock(session.callMutex());
    if (!session.signedIn())
        throw RpcError{kNotSignedIn, kNotSignedInText};
    if (inst->forward) {
        w.raw(dump(forwardProvider(*inst, name, commandText,
                                   paramsJson.is_null() ? json::array() : paramsJson)));
        return;
    }
    const ProviderEntry* entry = registry_.provider(fromUtf8(name));
    if (!entry)
        throw RpcError{kUnknownProvider, QStringLiteral("Proveedor desconocido: ") + fromUtf8(name)};
    std::vector<ProviderParam> items;
    try {
        if (!paramsJson.is_null())
            for (auto& [n, v] : namedValuesFromJson(paramsJson))
                items.push_back(ProviderParam{std::move(n), std::move(v)});
    } catch (const rtl::Exception& e) {
        throw RpcError{kInvalidParams, e.message()};
    }
    const DataPacket packet =
        entry->handler(session, fromUtf8(commandText), ProviderParams(std::move(items)));
    w.raw("{\"packet\":");
    writePacket(w, packet);
    w.ch('}');
}

void Dispatcher::close(JsonWriter& w, const json& params)
{
    if (!instances_.remove(stringMember(params, "token")))
        throw RpcError{kBadToken,
                       QStringLiteral("Instancia del servidor de aplicaciones no válida o caducada")};
    w.boolean(true);
}

} // namespace appserver
