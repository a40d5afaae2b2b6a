#include "appserver/core/dispatcher.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "appserver/core/bridge.h"
#include "appserver/core/callcontext.h"
#include "appserver/core/log.h"
#include "appserver/core/metrics.h"
#include "appserver/core/reply_stream.h"
#include "appserver/core/request_reader.h"
#include "appserver/core/rpcerror.h"
#include "appserver/core/signin.h"
#include "protocol/client.h"
#include "protocol/datapacket_json.h"
#include "protocol/json_writer.h"
#include "protocol/messages.h"
#include "protocol/packet_rows.h"
#include "protocol/variant_json.h"
#include "rtl/errors.h"

namespace appserver {

using nlohmann::json;
using namespace protocol;
using rtl::VariantList;

namespace {

const std::string& required(const std::optional<std::string>& value, const char* name)
{
    if (!value)
        throw RpcError{kInvalidParams, QStringLiteral("Falta el parámetro ") + QLatin1String(name)};
    return *value;
}

const QString kBadTokenText =
    QStringLiteral("Instancia del servidor de aplicaciones no válida o caducada");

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
    } catch (const DeferCall&) {
        throw;
    } catch (const AccessDenied& e) {
        throw RpcError{kAccessDenied, e.message()};
    } catch (const rtl::Exception& e) {
        throw RpcError{kApplicationError, e.message()};
    } catch (const std::exception& e) {
        logError(QStringLiteral("internal error: ") + QString::fromLocal8Bit(e.what()));
        throw RpcError{kInternalError, QStringLiteral("Error interno del servidor")};
    }
}

// The request log line, written at once: formatted by fmt (spdlog's own formatter) into a
// buffer on the stack, a few hundred instructions a call.
void logRequest(const std::string& peer, const RpcRequest& request, const QString& logText,
                int errorCode, std::chrono::steady_clock::time_point started)
{
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                started)
                          .count();
    constexpr size_t kMaxName = 200; // a name can be as long as the request
    const std::string_view method = std::string_view(request.method).substr(0, kMaxName);
    // The late-bound method or the provider.
    std::string_view name;
    if (request.method == kCall && request.name)
        name = *request.name;
    else if (request.method == kProvider && request.provider)
        name = *request.provider;
    name = name.substr(0, kMaxName);
    const QByteArray extra = logText.toUtf8(); // the server's own words: user, result
    fmt::memory_buffer line;
    const auto out = std::back_inserter(line);
    fmt::format_to(out, "{} {}", peer, method);
    if (!name.empty())
        fmt::format_to(out, " {}", name);
    line.append(extra.constData(), extra.constData() + extra.size());
    if (errorCode)
        fmt::format_to(out, " status={} {:.1f} ms", errorCode, ms);
    else
        fmt::format_to(out, " status=ok {:.1f} ms", ms);
    // Names come from the client: no control characters, so that no one can forge a line.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    logCall(std::string_view(line.data(), line.size()));
}

// The request's id as the reply echoes it: integers and text (what clients send) written
// straight, anything else as the document writer has it.
void writeId(JsonWriter& w, const json& id)
{
    if (id.is_number_integer())
        id.is_number_unsigned() ? w.uinteger(id.get<std::uint64_t>())
                                : w.integer(id.get<std::int64_t>());
    else if (id.is_string())
        w.string(std::string_view(id.get_ref<const std::string&>()));
    else
        w.raw(dump(id));
}

// Requests whose transport method is not known (malformed, or no method the server has).
CallSeries& unresolvedSeries()
{
    static CallSeries& s = metrics().series({});
    return s;
}

// Requests of a transport method, before (or without) a registered name.
template <const char* const& method>
CallSeries& transportSeries()
{
    static CallSeries& s = metrics().series(method);
    return s;
}

} // namespace

// A row provider's reply going out in blocks on the stream; started once the first went.
struct StreamedReply : protocol::LineBlockSink {
    explicit StreamedReply(ReplyStream& s) : stream(s) {}
    void block(std::string& text) override
    {
        started = true;
        stream.replyPart(std::move(text));
    }
    ReplyStream& stream;
    bool started = false;
};

Dispatcher::Dispatcher(const Registry& registry, InstanceTable& instances, const Database* database,
                       QStringList bridgeHosts)
    : registry_(registry), instances_(instances), database_(database),
      bridgeHosts_(std::move(bridgeHosts))
{
}

ReadRequest Dispatcher::read(std::string& body)
{
    ReadRequest r;
    r.started = std::chrono::steady_clock::now();
    try {
        r.request = readRequest(body);
    } catch (const RpcError& e) {
        r.refused = CallOutcome{dump(makeError(nullptr, e.code, e.message)),
                                {},
                                &unresolvedSeries(),
                                e.code};
    } catch (const std::exception& e) {
        // Out of memory and the like: answered, never thrown at the I/O thread that may read.
        logError(QStringLiteral("internal error: ") + QString::fromLocal8Bit(e.what()));
        r.refused = CallOutcome{dump(makeError(nullptr, kInternalError,
                                               QStringLiteral("Error interno del servidor"))),
                                {},
                                &unresolvedSeries(),
                                kInternalError};
    }
    return r;
}

CallOutcome Dispatcher::handle(std::string& body, const std::string& peer, bool delayServed,
                               ReplyStream* stream)
{
    ReadRequest r = read(body);
    return run(r, peer, delayServed, stream);
}

CallOutcome Dispatcher::run(ReadRequest& read, const std::string& peer, bool delayServed,
                            ReplyStream* stream)
{
    if (read.refused)
        return std::move(*read.refused);
    RpcRequest& request = read.request;
    const auto started = read.started;
    currentCall().delayServed = delayServed;
    currentCall().series = &unresolvedSeries();

    // Decided once, so that a reload of the log level in between cuts no line in half.
    const bool logged = callsLogged();
    QString logText;
    int errorCode = 0;
    // The result is written straight after the reply's head; an error replaces it all.
    std::string out;
    out.reserve(256);
    JsonWriter w(out);
    w.raw("{\"jsonrpc\":\"2.0\",\"id\":");
    writeId(w, request.id);
    w.raw(",\"result\":");
    // A notification gets no reply at all: never one in parts.
    std::optional<StreamedReply> streamed;
    if (stream && !request.notification)
        streamed.emplace(*stream);
    try {
        guarded([&] { dispatch(w, request, peer, logText, streamed ? &*streamed : nullptr); });
        w.ch('}');
    } catch (const RpcError& e) {
        errorCode = e.code;
        if (streamed && streamed->started) {
            // Rows went out already: the reply ends with the error as its last line.
            std::string last;
            JsonWriter ew(last);
            ew.raw("{\"error\":{\"code\":").integer(e.code).raw(",\"message\":");
            ew.string(e.message).raw("}}\n");
            streamed->stream.replyEnd(std::move(last));
        } else {
            out = dump(makeError(request.id, e.code, e.message));
        }
    } catch (const DeferCall& d) {
        return CallOutcome{std::string(), std::max(d.after, std::chrono::milliseconds(1))};
    }
    if (logged)
        logRequest(peer, request, logText, errorCode, started);
    CallSeries* series = currentCall().series;
    if (request.notification)
        return CallOutcome{{}, {}, series, errorCode};
    if (streamed && streamed->started)
        return CallOutcome{{}, {}, series, errorCode, true};
    return CallOutcome{std::move(out), {}, series, errorCode};
}

void Dispatcher::dispatch(JsonWriter& w, RpcRequest& request, const std::string& peer,
                          QString& logText, StreamedReply* streamed)
{
    const std::string& method = request.method;
    CallSeries*& series = currentCall().series;
    if (method == kCall) {
        series = &transportSeries<kCall>();
        return call(w, request, logText);
    }
    if (method == kProvider) {
        series = &transportSeries<kProvider>();
        return provider(w, request, logText, streamed);
    }
    if (method == kConnect) {
        series = &transportSeries<kConnect>();
        return connect(w, request, peer);
    }
    if (method == kClose) {
        series = &transportSeries<kClose>();
        return close(w, request);
    }
    throw RpcError{kMethodNotFound,
                   QStringLiteral("Método de protocolo desconocido: ") + fromUtf8(method)};
}

void Dispatcher::connect(JsonWriter& w, const RpcRequest& request, const std::string& peer)
{
    const QString classId = fromUtf8(required(request.classId, "classId"));
    const QString progId = fromUtf8(required(request.progId, "progId"));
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

std::shared_ptr<Instance> Dispatcher::instanceFor(const RpcRequest& request)
{
    auto inst = instances_.find(required(request.token, "token"));
    if (!inst)
        throw RpcError{kBadToken, kBadTokenText};
    return inst;
}

namespace {

// A method name against one of the core's, case-insensitively as automation names are: an
// ASCII name byte by byte, any other by the full case folding of text.
bool sameName(const std::string& name, const char* core)
{
    const std::string_view c(core);
    bool ascii = true;
    for (const char b : name)
        ascii = ascii && static_cast<unsigned char>(b) < 0x80;
    if (!ascii)
        return fromUtf8(name).compare(QLatin1String(core), Qt::CaseInsensitive) == 0;
    if (name.size() != c.size())
        return false;
    for (size_t i = 0; i < c.size(); ++i) {
        const auto lower = [](char x) { return x >= 'A' && x <= 'Z' ? char(x - 'A' + 'a') : x; };
        if (lower(name[i]) != lower(c[i]))
            return false;
    }
    return true;
}

void writeCallResult(JsonWriter& w, const rtl::Variant& result, const rtl::VariantList& args)
{
    w.raw("{\"result\":");
    writeVariant(w, result);
    w.raw(",\"args\":");
    writeVariantList(w, args);
    w.ch('}');
}

// The arguments as read, or the error the method answers with.
rtl::VariantList& argsOf(ReadList<rtl::Variant>& args)
{
    if (!args.error.isEmpty())
        throw RpcError{kInvalidParams, args.error};
    return args.values;
}

} // namespace

void Dispatcher::call(JsonWriter& w, RpcRequest& request, QString& logText)
{
    auto instance = instanceFor(request);
    const std::string& name = required(request.name, "method");
    if (!request.args.isArray)
        throw RpcError{kInvalidParams, QStringLiteral("Falta el parámetro args")};
    Instance& inst = *instance;
    Session& session = *inst.session;
    const BusyGuard busy(inst);
    std::lock_guard lock(session.callMutex());

    if (sameName(name, kSetAppserver)) {
        rtl::VariantList& args = argsOf(request.args);
        pointBridge(inst, args, bridgeHosts_);
        return writeCallResult(w, rtl::Variant(), args);
    }
    const bool isLogin = sameName(name, kProgramLogin);
    if (inst.forward || inst.forwardTo) {
        if (!isLogin && !session.signedIn())
            throw RpcError{kNotSignedIn, kNotSignedInText};
        // Read whole before forwarding: a malformed or too deeply nested argument is refused
        // here rather than written out again.
        const rtl::VariantList& args = argsOf(request.args);
        w.raw(dump(forwardCall(inst, fromUtf8(name), toJson(args), isLogin)));
        return;
    }
    const MethodEntry* entry = registry_.method(std::string_view(name));
    // Before sign-in every name but the open ones gets the same answer, so that an unsigned
    // client cannot tell which methods exist.
    if (!session.signedIn() && (!entry || entry->access == Access::SignedIn))
        throw RpcError{kNotSignedIn, kNotSignedInText};
    if (!entry)
        throw RpcError{kUnknownMethod, QStringLiteral("Método desconocido: ") + fromUtf8(name)};
    // Counted by name only from here: before sign-in the name would tell which methods exist.
    currentCall().series = entry->series;
    rtl::VariantList& args = argsOf(request.args);
    const rtl::Variant result = entry->handler(session, args);
    if (isLogin && callsLogged())
        logText += session.signedIn() ? QStringLiteral(" user=") + session.user()
                                      : QStringLiteral(" refused");
    writeCallResult(w, result, args);
    // The method's own status (0 done, 1 refused, for the services' methods).
    if (callsLogged() &&
        (result.baseType() == rtl::varInteger || result.baseType() == rtl::varSmallint) &&
        !result.isArray())
        logText += QLatin1String(" result=") + QString::number(result.toInt());
}

namespace {
constexpr size_t kBigReplyCells = 100000;
constexpr size_t kBigReplyBytes = 4u << 20;
// Replies smaller than this grow as they are written: reserving buys nothing there.
constexpr size_t kReserveFrom = 64u << 10;
} // namespace

void Dispatcher::provider(JsonWriter& w, RpcRequest& request, QString&, StreamedReply* streamed)
{
    auto inst = instanceFor(request);
    const std::string& name = required(request.provider, "provider");
    const std::string& commandText = required(request.commandText, "commandText");
    Session& session = *inst->session;
    const BusyGuard busy(*inst);
    std::lock_guard lock(session.callMutex());
    if (!session.signedIn())
        throw RpcError{kNotSignedIn, kNotSignedInText};
    if (!request.params.error.isEmpty())
        throw RpcError{kInvalidParams, request.params.error};
    if (inst->forward || inst->forwardTo) {
        NamedValues values;
        for (auto& p : request.params.values)
            values.emplace_back(p.name, p.value);
        w.raw(dump(forwardProvider(*inst, name, commandText, namedValuesToJson(values))));
        return;
    }
    const ProviderEntry* entry = registry_.provider(fromUtf8(name));
    if (!entry)
        throw RpcError{kUnknownProvider,
                       QStringLiteral("Proveedor desconocido: ") + fromUtf8(name)};
    currentCall().series = entry->series;
    ProviderParams params(std::move(request.params.values));
    if (entry->rowWriter && streamed) {
        // In blocks as the rows come; the last block and the count end the reply.
        std::string text;
        text.reserve(protocol::PacketRows::kBlockBytes + protocol::PacketRows::kBlockBytes / 8);
        JsonWriter bw(text);
        protocol::PacketRows rows(bw, *streamed);
        entry->rowWriter(session, fromUtf8(commandText), params, rows);
        streamed->started = true;
        streamed->stream.replyEnd(std::move(text));
        ::malloc_trim(0);
        return;
    }
    bool bigReply = false;
    const size_t start = w.out().size();
    if (const size_t last = entry->lastReply.bytes.load(std::memory_order_relaxed);
        last >= kReserveFrom)
        w.out().reserve(start + last + last / 16);
    w.raw("{\"packet\":");
    if (entry->writer) {
        entry->writer(session, fromUtf8(commandText), params, w);
    } else if (entry->rowWriter) {
        protocol::PacketRows rows(w);
        entry->rowWriter(session, fromUtf8(commandText), params, rows);
    } else {
        const DataPacket packet = entry->handler(session, fromUtf8(commandText), params);
        writePacket(w, packet);
        bigReply = packet.rows.size() * packet.fields.size() >= kBigReplyCells;
    }
    w.ch('}');
    entry->lastReply.bytes.store(w.out().size() - start, std::memory_order_relaxed);
    // A worker's malloc arena keeps what a large result took: give it back to the system, or
    // every worker that once served one stays that large.
    if (bigReply || w.out().size() >= kBigReplyBytes)
        ::malloc_trim(0);
}

void Dispatcher::close(JsonWriter& w, const RpcRequest& request)
{
    if (!instances_.remove(required(request.token, "token")))
        throw RpcError{kBadToken, kBadTokenText};
    w.boolean(true);
}

} // namespace appserver
