/*
 * Turns the text of a JSON-RPC request into an RpcRequest in one forward pass, without building a
 * document. readRequest prepares the buffer and picks a parser, readDocument walks the top-level
 * members, and readParams hands the two lists to readArgs and readNamedValues. The pass cannot go
 * back, so unwanted values are still walked to have their grammar checked. The number passed along
 * is the nesting level: 1 for the request, 2 for its members, 3 inside params, 4 for list
 * elements, 5 for their members. Failures inside a list stay in its error field; those of the
 * whole request are thrown.
 */
#include "appserver/core/request_reader.h"

#include <semaphore>

#include "appserver/core/rpcerror.h"
#include "protocol/json_ondemand.h"
#include "protocol/messages.h"
#include "rtl/errors.h"

namespace appserver {

namespace od = simdjson::ondemand;
using nlohmann::json;
using rtl::Variant;

namespace {

using protocol::ondemand::readVariant;
using protocol::ondemand::walk;

// Bodies up to this size reuse the worker's parser; larger ones get one of their own, freed
// afterwards, so that one large request does not leave its buffers behind in every worker.
constexpr size_t kKeptParserBytes = 256u << 10;

// The request id as the reply echoes it: a scalar as a document holds it (arrays and objects,
// which no request may use, as empty ones).
json idOf(od::value v)
{
    using Kind = protocol::JsonScalar::Kind;
    const protocol::JsonScalar s = protocol::ondemand::scalar(v, 2);
    switch (s.kind) {
    case Kind::Null:
        return json(nullptr);
    case Kind::Boolean:
        return json(s.boolean);
    case Kind::Integer:
        // Non-negative ids are stored unsigned, as nlohmann's own parser stores them: 7 becomes
        // unsigned, -7 stays signed.
        return s.integer >= 0 ? json(uint64_t(s.integer)) : json(s.integer);
    case Kind::Unsigned:
        return json(s.uinteger);
    case Kind::Float:
        return json(s.number);
    case Kind::String:
        return json(std::string(s.text));
    case Kind::Array:
        return json::array();
    case Kind::Object:
        return json::object();
    }
    return json(nullptr);
}

void readArgs(od::value v, ReadList<Variant>& args)
{
    // Starting afresh makes a repeated args replace the earlier one instead of adding to it.
    args = ReadList<Variant>();
    args.present = true;
    if (v.type() != od::json_type::array) {
        walk(v, 3);
        return;
    }
    args.isArray = true;
    for (auto item : v.get_array()) {
        Variant x;
        QString failure;
        // A refused element does not end the loop, and the good ones after it are still kept:
        // good, bad, good gives two values plus an error. Positions in values are therefore
        // meaningful only while error is empty.
        if (readVariant(item.value(), 1, 4, x, failure))
            args.values.push_back(std::move(x));
        else if (args.error.isEmpty())
            args.error = failure;
    }
}

// [{"name": text, "value": variant}, ...], with the checks of protocol::namedValuesFromJson.
void readNamedValues(od::value v, ReadList<ProviderParam>& params)
{
    params = ReadList<ProviderParam>();
    params.present = true;
    const QString invalid = QStringLiteral("Parámetros no válidos");
    const od::json_type t = v.type();
    // Null counts as an empty list: present, no values, no error.
    if (t == od::json_type::null) {
        (void)protocol::ondemand::scalar(v, 3);
        params.isArray = true;
        return;
    }
    params.isArray = true;
    if (t != od::json_type::array) {
        walk(v, 3);
        params.error = invalid;
        return;
    }
    for (auto element : v.get_array()) {
        od::value item = element.value();
        if (item.type() != od::json_type::object) {
            walk(item, 4);
            if (params.error.isEmpty())
                params.error = invalid;
            continue;
        }
        std::optional<QString> name;
        bool hasValue = false;
        Variant value;
        QString valueError;
        for (auto field : item.get_object()) {
            const std::string_view key = field.unescaped_key();
            od::value member = field.value();
            if (key == "name") {
                if (member.type() == od::json_type::string) {
                    const std::string_view s = member.get_string();
                    name = QString::fromUtf8(s.data(), qsizetype(s.size()));
                } else {
                    walk(member, 5);
                    // The last name decides, so a text name followed by a numeric one leaves the
                    // element without a name.
                    name.reset();
                }
            } else if (key == "value") {
                hasValue = true;
                // Forgets the failure of an earlier value member, since only the last one counts.
                valueError.clear();
                if (!readVariant(member, 1, 5, value, valueError) && valueError.isEmpty())
                    valueError = invalid;
            } else {
                walk(member, 5);
            }
        }
        // After the first error, elements are read only for their grammar; values keeps just those
        // that came before it.
        if (!params.error.isEmpty())
            continue;
        if (!name || !hasValue)
            params.error = invalid;
        else if (!valueError.isEmpty())
            params.error = valueError;
        else
            params.values.push_back(ProviderParam{*name, std::move(value)});
    }
}

// Copies the text because the view points into the parser's buffer, which the next document
// overwrites. Other types are walked and give nullopt, which differs from an empty string.
std::optional<std::string> stringOf(od::value v, int depth)
{
    if (v.type() != od::json_type::string) {
        walk(v, depth);
        return std::nullopt;
    }
    return std::string(std::string_view(v.get_string()));
}

void readParams(od::value v, RpcRequest& r)
{
    // A repeated params member replaces the whole earlier one.
    r.token.reset();
    r.name.reset();
    r.classId.reset();
    r.progId.reset();
    r.provider.reset();
    r.commandText.reset();
    r.args = {};
    r.params = {};
    // Params of another type leave every field absent but do not make the request invalid here.
    if (v.type() != od::json_type::object) {
        walk(v, 2);
        return;
    }
    for (auto field : v.get_object()) {
        const std::string_view key = field.unescaped_key();
        od::value member = field.value();
        if (key == "token")
            r.token = stringOf(member, 3);
        else if (key == "method")
            r.name = stringOf(member, 3);
        else if (key == "args")
            readArgs(member, r.args);
        else if (key == "params")
            readNamedValues(member, r.params);
        else if (key == "classId")
            r.classId = stringOf(member, 3);
        else if (key == "progId")
            r.progId = stringOf(member, 3);
        else if (key == "provider")
            r.provider = stringOf(member, 3);
        else if (key == "commandText")
            r.commandText = stringOf(member, 3);
        else
            walk(member, 3);
    }
}

RpcRequest readDocument(od::parser& parser, std::string& body)
{
    // Passing the capacity lets simdjson check that its padding is there; readRequest must have
    // reserved it.
    od::document doc = parser.iterate(body.data(), body.size(), body.capacity());
    RpcRequest r;
    bool valid = true;
    if (doc.type() != od::json_type::object) {
        // Checked all the same: text that is not JSON answers as such.
        protocol::ondemand::readThrough(doc, 1);
        valid = false;
    } else {
        bool version = false, method = false;
        for (auto field : doc.get_object()) {
            const std::string_view key = field.unescaped_key();
            od::value v = field.value();
            if (key == "jsonrpc") {
                const auto s = stringOf(v, 2);
                version = s && *s == "2.0";
            } else if (key == "method") {
                const auto s = stringOf(v, 2);
                method = bool(s);
                if (s)
                    r.method = *s;
            } else if (key == "id") {
                // Even an explicit null id makes this a call that expects a reply; only a missing
                // id leaves a notification.
                r.notification = false;
                r.id = idOf(v);
            } else if (key == "params") {
                readParams(v, r);
            } else {
                walk(v, 2);
            }
        }
        // Judged after the loop because members come in any order. An id of true or [] fails here.
        valid = version && method && (r.id.is_null() || r.id.is_string() || r.id.is_number());
    }
    // Nothing may follow the request.
    protocol::ondemand::requireEnd(doc);
    // Thrown only once the whole text has been read, so a grammar error anywhere in it takes
    // precedence over this one.
    if (!valid)
        throw RpcError{protocol::kInvalidRequest, QStringLiteral("Solicitud no válida")};
    return r;
}

} // namespace

RpcRequest readRequest(std::string& body)
{
    // Must precede parsing, as reserve may move the text. With 64 bytes of padding, size 100 and
    // capacity 120 leave 20, so 164 are reserved.
    if (body.capacity() - body.size() < simdjson::SIMDJSON_PADDING)
        body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    try {
        if (body.size() <= kKeptParserBytes) {
            thread_local od::parser kept;
            return readDocument(kept, body);
        }
        // A parser holds about six bytes per byte of text: few large bodies at a time.
        static std::counting_semaphore<> largeReads(2);
        // The semaphore is shared by the whole process: a third large body blocks its thread here
        // until a slot is free.
        largeReads.acquire();
        struct Release {
            ~Release() { largeReads.release(); }
        } release;
        // Declared after release, so its buffers are freed before the slot is handed on, also when
        // reading throws.
        od::parser once;
        return readDocument(once, body);
    } catch (const simdjson::simdjson_error&) {
        // Only parser errors are translated; the RpcError from readDocument passes through
        // unchanged.
        throw RpcError{protocol::kParseError, QStringLiteral("JSON no válido")};
    }
}

} // namespace appserver
