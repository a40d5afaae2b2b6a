#include "appserver/core/dispatcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "appserver/core/bridge.h"
#include "appserver/core/log.h"
#include "appserver/core/rpcerror.h"
#include "appserver/core/signin.h"
#include "protocol/client.h"
#include "protocol/datapacket_json.h"
#include "protocol/json_reader.h"
#include "protocol/json_writer.h"
#include "protocol/messages.h"
#include "protocol/variant_json.h"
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

// Maps what escapes a protocol method to its JSON-RPC error.
template <typename Fn>
void guarded(Fn&& fn)
{
    try {
        fn();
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
}

// A well-formed "call" request, read without a document. Anything else (another method,
// a member of an unexpected type, a repeated member, bad text) takes the document path, which
// gives every error its answer.
struct QuickCall {
    json id;
    bool notification = true;
    std::string token;
    std::string method;
    std::string_view args;  // the text of the argument array, inside the body
    rtl::VariantList values;
    bool valuesRead = false;  // else args is read again for the exact error
};

bool readQuickCall(std::string_view body, QuickCall& c)
{
    enum Member { kVersion, kMethod, kParams, kId, kToken, kName, kArgs, kOther };
    bool seen[kOther] = {};
    std::string scratch, value;
    const auto member = [&](JsonReader& r, bool inParams) {
        const std::string_view k = r.key(scratch);
        if (inParams)
            return k == "token" ? kToken : k == "method" ? kName : k == "args" ? kArgs : kOther;
        return k == "jsonrpc" ? kVersion : k == "method" ? kMethod : k == "params" ? kParams
                              : k == "id"   ? kId : kOther;
    };
    // Each member once, of the expected kind; the rest skipped.
    const auto take = [&](Member m) {
        if (m == kOther)
            return false;
        if (seen[m])
            throw JsonReader::Malformed{};
        seen[m] = true;
        return true;
    };
    try {
        JsonReader r(body);
        if (r.peek() != '{')
            return false;
        for (bool more = r.beginObject(); more; more = r.nextMember()) {
            const Member m = member(r, false);
            if (!take(m)) {
                r.skipValue();
                continue;
            }
            const char next = r.peek();
            if (m == kVersion || m == kMethod) {
                if (next != '"' || r.string(value) != (m == kVersion ? "2.0" : kCall))
                    return false;
            } else if (m == kId) {
                if (next == '{' || next == '[' || next == 't' || next == 'f')
                    return false;
                c.id = r.scalar();
            } else {
                if (next != '{')
                    return false;
                for (bool inner = r.beginObject(); inner; inner = r.nextMember()) {
                    const Member p = member(r, true);
                    if (!take(p)) {
                        r.skipValue();
                        continue;
                    }
                    const char first = r.peek();
                    if (p == kArgs) {
                        if (first != '[')
                            return false;
                        const size_t start = r.mark().pos;
                        c.valuesRead = readVariants(r, c.values);
                        c.args = body.substr(start, r.offset() - start);
                    } else {
                        if (first != '"')
                            return false;
                        (p == kToken ? c.token : c.method) = std::string(r.string(value));
                    }
                }
            }
        }
        if (!r.atEnd() || !seen[kVersion] || !seen[kMethod] || !seen[kParams])
            return false;
        c.notification = !seen[kId];
        return seen[kToken] && seen[kName] && seen[kArgs];
    } catch (const JsonReader::Malformed&) {
        return false;
    }
}

// The request log line, written at once.
void logRequest(const std::string& peer, std::string_view method, const QString& logText,
                int errorCode, std::chrono::steady_clock::time_point started)
{
    const double ms = std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - started).count();
    constexpr size_t kMaxName = 200;  // a name can be as long as the request
    method = method.substr(0, kMaxName);
    QByteArray extra = logText.toUtf8();
    if (size_t(extra.size()) > kMaxName)
        extra.truncate(qsizetype(kMaxName));
    char outcome[24] = "ok";
    if (errorCode)
        std::snprintf(outcome, sizeof outcome, "error %d", errorCode);
    char line[512];
    const int n = std::snprintf(line, sizeof line, "%s %.*s%s %s %.1f ms", peer.c_str(),
                                int(method.size()), method.data(), extra.constData(), outcome,
                                ms);
    // Names come from the client: no control characters, so that no one can forge a line.
    const auto clean = [](char* text, size_t size) {
        for (size_t i = 0; i < size; ++i)
            if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f)
                text[i] = '?';
        return std::string_view(text, size);
    };
    if (n >= 0 && size_t(n) < sizeof line) {
        logLineUtf8(clean(line, size_t(n)));
        return;
    }
    std::string longer(size_t(std::max(n, 0)) + 1, '\0');
    std::snprintf(longer.data(), longer.size(), "%s %.*s%s %s %.1f ms", peer.c_str(),
                  int(method.size()), method.data(), extra.constData(), outcome, ms);
    longer.pop_back();
    logLineUtf8(clean(longer.data(), longer.size()));
}

} // namespace

// The arguments of a call: the request document's member, or the text of the array.
struct CallArgs {
    const json* document = nullptr;
    std::string_view text;
    rtl::VariantList* ready = nullptr;  // already read from text

    rtl::VariantList variants() const
    {
        if (ready)
            return std::move(*ready);
        return document ? variantListFromJson(*document) : variantsFromText(text);
    }
    json toDocument() const
    {
        if (document)
            return *document;
        json doc = json::parse(text, nullptr, false);
        if (!doc.is_array())
            throw RpcError{kInvalidParams, QStringLiteral("Falta el parámetro args")};
        return doc;
    }
};

Dispatcher::Dispatcher(const Registry& registry, InstanceTable& instances,
                       const Database* database, QStringList bridgeHosts)
    : registry_(registry), instances_(instances), database_(database),
      bridgeHosts_(std::move(bridgeHosts))
{
}

std::string Dispatcher::handle(const std::string& body, const std::string& peer)
{
    const auto started = std::chrono::steady_clock::now();
    QuickCall quick;
    const bool isQuick = readQuickCall(body, quick);
    json request;
    json id = nullptr;
    bool notification = true;
    std::string_view name = kCall;
    if (isQuick) {
        id = std::move(quick.id);
        notification = quick.notification;
    } else {
        request = json::parse(body, nullptr, false);
        if (request.is_discarded())
            return dump(makeError(nullptr, kParseError, QStringLiteral("JSON no válido")));
        if (!request.is_object())
            return dump(
                makeError(nullptr, kInvalidRequest, QStringLiteral("Solicitud no válida")));
        notification = !request.contains("id");
        if (!notification)
            id = request["id"];
        const json& version = member(request, "jsonrpc");
        const json& method = member(request, "method");
        if (!version.is_string() || version.get_ref<const std::string&>() != "2.0" ||
            !method.is_string() || !(id.is_null() || id.is_string() || id.is_number()))
            return dump(
                makeError(nullptr, kInvalidRequest, QStringLiteral("Solicitud no válida")));
        name = method.get_ref<const std::string&>();
    }

    QString logText;
    int errorCode = 0;
    // The result is written straight after the reply's head; an error replaces it all.
    std::string out;
    out.reserve(body.size() + 64);
    JsonWriter w(out);
    w.raw("{\"jsonrpc\":\"2.0\",\"id\":").raw(dump(id)).raw(",\"result\":");
    try {
        guarded([&] {
            if (!isQuick)
                return dispatch(w, std::string(name), member(request, "params"), peer, logText);
            auto inst = instances_.find(quick.token);
            if (!inst)
                throw RpcError{kBadToken, QStringLiteral(
                    "Instancia del servidor de aplicaciones no válida o caducada")};
            callOn(w, *inst, quick.method,
                   CallArgs{nullptr, quick.args, quick.valuesRead ? &quick.values : nullptr},
                   logText);
        });
        w.ch('}');
    } catch (const RpcError& e) {
        out = dump(makeError(id, e.code, e.message));
        errorCode = e.code;
    }
    if (logEnabled())
        logRequest(peer, name, logText, errorCode, started);
    return notification ? std::string() : std::move(out);
}

void Dispatcher::dispatch(JsonWriter& w, const std::string& method, const json& params,
                          const std::string& peer, QString& logText)
{
    if (method == kCall)
        return call(w, params, logText);
    if (method == kProvider)
        return provider(w, params, logText);
    if (method == kConnect)
        return connect(w, params, peer);
    if (method == kClose)
        return close(w, params);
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
    if (token.empty())
        throw RpcError{kTooManyInstances,
                       QStringLiteral("Demasiadas instancias abiertas desde esta dirección")};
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
    const std::string& method = stringMember(params, "method");
    const json& argsJson = member(params, "args");
    if (!argsJson.is_array())
        throw RpcError{kInvalidParams, QStringLiteral("Falta el parámetro args")};
    callOn(w, *inst, method, CallArgs{&argsJson, {}}, logText);
}

void Dispatcher::callOn(JsonWriter& w, Instance& inst, const std::string& methodName,
                        const CallArgs& argsIn, QString& logText)
{
    const QString method = fromUtf8(methodName);
    if (logEnabled())
        logText = QLatin1Char(' ') + method;
    Session& session = *inst.session;
    const BusyGuard busy(inst);
    std::lock_guard lock(session.callMutex());

    if (method.compare(QLatin1String(kSetAppserver), Qt::CaseInsensitive) == 0) {
        rtl::VariantList args = argsIn.variants();
        pointBridge(inst, args, bridgeHosts_);
        return writeCallResult(w, rtl::Variant(), args);
    }
    const bool isLogin = method.compare(QLatin1String(kProgramLogin), Qt::CaseInsensitive) == 0;
    if (inst.forward) {
        if (!isLogin && !session.signedIn())
            throw RpcError{kNotSignedIn, kNotSignedInText};
        // Read once before forwarding: a malformed or too deeply nested argument is refused
        // here rather than written out again.
        try {
            (void)argsIn.variants();
        } catch (const rtl::Exception& e) {
            throw RpcError{kInvalidParams, e.message()};
        }
        w.raw(dump(forwardCall(inst, method, argsIn.toDocument(), isLogin)));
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
        args = argsIn.variants();
    } catch (const rtl::Exception& e) {
        throw RpcError{kInvalidParams, e.message()};
    }
    const rtl::Variant result = entry->handler(session, args);
    if (isLogin && logEnabled())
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
    const BusyGuard busy(*inst);
    std::lock_guard lock(session.callMutex());
    if (!session.signedIn())
        throw RpcError{kNotSignedIn, kNotSignedInText};
    if (inst->forward) {
        try {
            if (!paramsJson.is_null())
                (void)namedValuesFromJson(paramsJson);
        } catch (const rtl::Exception& e) {
            throw RpcError{kInvalidParams, e.message()};
        }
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
