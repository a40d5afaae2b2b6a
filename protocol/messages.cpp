/*
 * Matches server classes, converts text between Qt and UTF-8, and builds and serialises JSON-RPC
 * 2.0 envelopes. The make functions return documents, which dump() turns into the text of a body.
 */
#include "protocol/messages.h"

namespace protocol {

using nlohmann::json;

const ServerClass* findServerClass(const QString& classId, const QString& progId)
{
    for (const ServerClass* c : {&kClassicServer, &kBridgeServer}) {
        // Both identifiers must match the same entry: the classic classId with the bridge progId
        // gives nullptr.
        if (classId.compare(QLatin1String(c->classId), Qt::CaseInsensitive) == 0 &&
            progId.compare(QLatin1String(c->progId), Qt::CaseInsensitive) == 0)
            return c;
    }
    return nullptr;
}

std::string utf8(const QString& text)
{
    const QByteArray b = text.toUtf8();
    // The explicit size keeps embedded NUL characters.
    return std::string(b.constData(), size_t(b.size()));
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

json makeRequest(std::string_view method, json params, qint64 id)
{
    json r = json::object();
    r["jsonrpc"] = "2.0";
    r["method"] = method;
    r["params"] = std::move(params);
    r["id"] = id;
    return r;
}

json makeResult(const json& id, json result)
{
    json r = json::object();
    r["jsonrpc"] = "2.0";
    r["result"] = std::move(result);
    r["id"] = id;
    return r;
}

json makeError(const json& id, int code, const QString& message)
{
    json r = json::object();
    r["jsonrpc"] = "2.0";
    r["error"] = {{"code", code}, {"message", utf8(message)}};
    r["id"] = id;
    return r;
}

std::string dump(const json& message)
{
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace protocol
