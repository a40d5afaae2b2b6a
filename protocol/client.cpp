/*
 * Turns calls on a remote server object into JSON-RPC requests over one HTTP connection, and the
 * replies into variants, packets or JSON documents. connect() has to come first: it stores the
 * token that calls and provider requests carry, and close() gives it up. Typed callers write their
 * params as text and use the typed readers, while callJson() and providerJson() build documents
 * and go through postForTree(). Both routes end in send(), which numbers and posts the request.
 * mutex_ guards the token, the request number and the shared reply parser.
 */
#include "protocol/client.h"

#include "protocol/call_reply.h"
#include "protocol/datapacket_json.h"
#include "protocol/http_client.h"
#include "protocol/json_writer.h"
#include "protocol/messages.h"
#include "protocol/packet_lines.h"
#include "protocol/variant_json.h"
#include "rtl/errors.h"

namespace protocol {

using nlohmann::json;

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw rtl::EOleError(message);
}

} // namespace

Endpoint Endpoint::parse(const QString& computerName, int defaultPort)
{
    Endpoint e;
    e.port = defaultPort;
    QString text = computerName.trimmed();
    if (text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        e.tls = true;
        text = text.mid(8);
    } else if (text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        text = text.mid(7);
    }
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0 && text.indexOf(QLatin1Char(':')) == colon) {
        bool ok = false;
        const int port = text.mid(colon + 1).toInt(&ok);
        if (!ok || port <= 0 || port > 65535)
            fail(QStringLiteral("Nombre de servidor no válido: ") + computerName);
        e.port = port;
        text.truncate(colon);
    }
    // Empty can also mean that just a port was given: ":9000" is port 9000 on this machine.
    if (text.isEmpty() || text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        text = QStringLiteral("127.0.0.1");
    if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char(' ')))
        fail(QStringLiteral("Nombre de servidor no válido: ") + computerName);
    e.host = utf8(text);
    return e;
}

QString Endpoint::display() const
{
    return fromUtf8(host) + QLatin1Char(':') + QString::number(port);
}

Client::Client(Endpoint endpoint)
    : endpoint_(std::move(endpoint)), http_(std::make_unique<HttpClient>(endpoint_)),
      replies_(std::make_unique<ReplyParser>())
{
}

void Client::setReadTimeout(int seconds)
{
    std::lock_guard lock(mutex_);
    // HttpClient works from its own copy of the endpoint, so both copies have to change together.
    endpoint_.readTimeoutSec = seconds;
    http_->setReadTimeout(seconds);
}

Client::~Client()
{
    // An exception leaving a destructor would end the program, and close() lets through those that
    // are not rtl::Exception.
    try {
        close();
    } catch (...) {
    }
}

namespace {

// A streamed reply's bytes to the line reader.
class LinesBody : public HttpClient::BodyStream {
public:
    explicit LinesBody(PacketLines& lines) : lines_(lines) {}
    void put(std::string_view bytes) noexcept override
    {
        // Kept for take(): nothing may raise inside the read.
        try {
            lines_.put(bytes);
        } catch (...) {
            failed_ = true;
        }
    }
    void take() override
    {
        if (failed_)
            throw std::bad_alloc();
        lines_.take();
    }

private:
    PacketLines& lines_;
    bool failed_ = false;
};

} // namespace

// paramsText is copied as it is, so it must already be one complete JSON value.
ReplyBody Client::exchange(const char* method, std::string_view paramsText, PacketLines* lines,
                           bool* streamed)
{
    std::string body;
    body.reserve(paramsText.size() + 64);
    JsonWriter w(body);
    w.raw("{\"jsonrpc\":\"2.0\",\"method\":\"").raw(method).raw("\",\"params\":");
    w.raw(paramsText);
    return send(std::move(body), lines, streamed);
}

// Callers hold mutex_, which keeps nextId_ and the connection to one request at a time. When lines
// is given, streamed must be given too, as it is written without a check.
ReplyBody Client::send(std::string body, PacketLines* lines, bool* streamed)
{
    // Closes the envelope that the caller left open: a body ending in "params":{} gets ,"id":1} on
    // the first request.
    JsonWriter(body).raw(",\"id\":").integer(nextId_++).ch('}');
    HttpClient::Reply res;
    if (lines) {
        LinesBody into(*lines);
        res = http_->post(kPath, std::move(body), kContentType, kPacketLinesType, into);
        *streamed = res.streamed;
    } else {
        res = http_->post(kPath, std::move(body), kContentType);
    }
    if (res.status != 200) {
        // A busy server still says why in its JSON-RPC error.
        if (res.status == 503 && !res.body.empty())
            checkReply(res.body.view(), res.body.spare());
        fail(QStringLiteral("El servidor de aplicaciones respondió HTTP ") +
             QString::number(res.status));
    }
    return std::move(res.body);
}

json Client::resultTree(std::string_view body)
{
    json reply = json::parse(body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        fail(QStringLiteral("Respuesta no válida del servidor de aplicaciones"));
    // An error member decides before result is looked at. Without a string message in it, the
    // general text stands.
    if (const auto err = reply.find("error"); err != reply.end()) {
        QString text = QStringLiteral("Error del servidor de aplicaciones");
        if (err->is_object() && err->contains("message") && (*err)["message"].is_string())
            text = fromUtf8((*err)["message"].get<std::string>());
        fail(text);
    }
    const auto result = reply.find("result");
    if (result == reply.end())
        fail(QStringLiteral("Respuesta no válida del servidor de aplicaciones"));
    return std::move(*result);
}

json Client::postForTree(const char* method, const json& params)
{
    return resultTree(exchange(method, dump(params)));
}

void Client::requireConnected() const
{
    if (token_.empty())
        fail(QStringLiteral("No hay conexión con el servidor de aplicaciones"));
}

void Client::connect(const QString& classId, const QString& progId)
{
    std::lock_guard lock(mutex_);
    if (!token_.empty())
        return;
    const ReplyBody body = exchange(kConnect, dump(json{{"classId", utf8(classId)},
                                                        {"progId", utf8(progId)}}));
    // Set only once the reply has been read, so a connect() that raises leaves the client
    // unconnected.
    token_ = readConnectReply(body.view(), body.spare(), *replies_);
    tokenMember_.clear();
    // Left without its closing brace because call() writes the method and args into the same
    // object.
    JsonWriter(tokenMember_).raw("{\"token\":").string(std::string_view(token_));
}

void Client::close()
{
    std::lock_guard lock(mutex_);
    if (token_.empty())
        return;
    std::string token;
    // The token is given up before the request, so the client counts as unconnected whatever
    // happens next and a second close() returns at once. tokenMember_ keeps its old text, which
    // call() cannot reach without a token.
    token.swap(token_);
    try {
        // Whatever the reply says, the instance is gone for this side: it is not read (nor
        // needs the reader then, for a connection of static lifetime closed after main).
        (void)exchange(kClose, dump(json{{"token", token}}));
    } catch (const rtl::Exception&) {
        // The instance expires on the server by itself.
    }
    http_->close();
}

json Client::callJson(const std::string& method, const json& args)
{
    std::lock_guard lock(mutex_);
    requireConnected();
    json r = postForTree(kCall, json{{"token", token_}, {"method", method}, {"args", args}});
    if (!r.is_object() || !r.contains("result") || !r.contains("args") || !r["args"].is_array())
        fail(QStringLiteral("Respuesta no válida del servidor de aplicaciones"));
    return r;
}

rtl::Variant Client::call(const QString& method, rtl::VariantList& args)
{
    // The request written whole in one buffer, the token's member as connect() wrote it.
    std::string request;
    request.reserve(320);
    JsonWriter w(request);
    CallResult reply;
    {
        // Held until the reply is read, not just received, because replies_ is shared by the calls
        // of this client.
        std::lock_guard lock(mutex_);
        requireConnected();
        w.raw("{\"jsonrpc\":\"2.0\",\"method\":\"").raw(kCall).raw("\",\"params\":");
        w.raw(tokenMember_).raw(",\"method\":").string(method).raw(",\"args\":");
        writeVariantList(w, args);
        w.ch('}');
        const ReplyBody body = send(std::move(request));
        reply = readCallReply(body.view(), body.spare(), *replies_);
    }
    // One value has to come back per argument. args is replaced only after this check, so a call
    // that raises leaves the caller's values as they were.
    if (reply.args.size() != args.size())
        fail(QStringLiteral("Respuesta no válida del servidor de aplicaciones"));
    args = std::move(reply.args);
    return std::move(reply.value);
}

json Client::providerJson(const std::string& name, const std::string& commandText,
                          const json& params)
{
    std::lock_guard lock(mutex_);
    requireConnected();
    json r = postForTree(kProvider, json{{"token", token_},
                                         {"provider", name},
                                         {"commandText", commandText},
                                         {"params", params}});
    if (!r.is_object() || !r.contains("packet"))
        fail(QStringLiteral("Respuesta no válida del servidor de aplicaciones"));
    return r;
}

// Needs no lock, as it uses no member: the token is left out and the object left open for the
// caller to add it under mutex_. One parameter P gives
// {"params":[{"name":"P","value":...}],"provider":"...","commandText":"..." and none gives an
// empty array.
std::string Client::providerParams(const QString& name, const QString& commandText,
                                   const NamedValues& params)
{
    std::string text;
    JsonWriter w(text);
    w.raw("{\"params\":[");
    for (size_t i = 0; i < params.size(); ++i) {
        if (i)
            w.ch(',');
        w.raw("{\"name\":").string(params[i].first).raw(",\"value\":");
        writeVariant(w, params[i].second);
        w.ch('}');
    }
    w.raw("],\"provider\":").string(name).raw(",\"commandText\":").string(commandText);
    return text;
}

ReplyBody Client::providerReply(const QString& name, const QString& commandText,
                                const NamedValues& params)
{
    std::string text = providerParams(name, commandText, params);
    JsonWriter w(text);
    // Taken after the params are written, so a long parameter list does not hold up other callers.
    // The reply is returned unread, which leaves its parsing outside the lock too.
    std::lock_guard lock(mutex_);
    requireConnected();
    w.raw(",\"token\":").string(token_).ch('}');
    return exchange(kProvider, text);
}

datacore::DataPacket Client::provider(const QString& name, const QString& commandText,
                                      const NamedValues& params)
{
    ReplyBody body = providerReply(name, commandText, params);
    PacketReply reply = readPacketReply(body.view());
    body.clear();
    if (reply.error)
        fail(reply.message);
    return std::move(reply.packet);
}

void Client::provider(const QString& name, const QString& commandText, const NamedValues& params,
                      datacore::PacketSink& sink)
{
    std::string text = providerParams(name, commandText, params);
    JsonWriter w(text);
    // Rows sent as lines are read as they arrive; a reply in one piece (a server that does not
    // stream, or a provider that does not) is read whole.
    PacketLines lines(sink);
    bool streamed = false;
    ReplyBody body;
    {
        std::lock_guard lock(mutex_);
        requireConnected();
        w.raw(",\"token\":").string(token_).ch('}');
        // PacketLines does its work during this exchange, with mutex_ held. A sink it calls must
        // not use this client again, as one thread cannot lock a std::mutex twice.
        body = exchange(kProvider, text, &lines, &streamed);
    }
    // A streamed reply leaves body empty and its outcome in lines; otherwise the whole text is
    // read now, outside the lock.
    const PacketReply reply = streamed ? lines.finish()
                                       : readPacketReply(body.view(), body.spare(), sink);
    if (reply.error)
        fail(reply.message);
}

json namedValuesToJson(const NamedValues& values)
{
    json out = json::array();
    for (const auto& [name, value] : values)
        out.push_back(json{{"name", utf8(name)}, {"value", toJson(value)}});
    return out;
}

NamedValues namedValuesFromJson(const json& values)
{
    if (!values.is_array())
        fail(QStringLiteral("Parámetros no válidos"));
    NamedValues out;
    out.reserve(values.size());
    for (const auto& v : values) {
        // One bad entry refuses the whole list; members other than name and value are ignored.
        if (!v.is_object() || !v.contains("name") || !v["name"].is_string() || !v.contains("value"))
            fail(QStringLiteral("Parámetros no válidos"));
        out.emplace_back(fromUtf8(v["name"].get<std::string>()), variantFromJson(v["value"]));
    }
    return out;
}

} // namespace protocol

namespace protocol {

int defaultPort()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("CBP_APPSERVER_PORT", &ok);
    // An unset or non-numeric variable clears ok, and a number outside 1 to 65535, such as 70000,
    // also falls back to kDefaultPort.
    return ok && port > 0 && port <= 65535 ? port : kDefaultPort;
}

} // namespace protocol
