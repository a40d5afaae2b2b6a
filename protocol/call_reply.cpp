/*
 * Reads JSON-RPC replies with simdjson's on-demand parser and turns them into a call's result, a
 * connection token or a plain success check. The three public readers share readReply, which goes
 * through the outer object once and passes each result member to the reader's callback. Failures
 * of the JSON itself, inside the callback too, become one EOleError. Server errors are raised
 * after the whole body has been read, and the reader then judges what its callback collected.
 */
#include "protocol/call_reply.h"

#include <functional>
#include <optional>

#include <QString>

#include "protocol/json_ondemand.h"
#include "protocol/reply_body.h"
#include "rtl/errors.h"

namespace protocol {

namespace od = simdjson::ondemand;

// Defined here so that the header does not need simdjson.
struct ReplyParser::Kept {
    od::parser parser;
};

// Constructor and destructor stand after Kept because unique_ptr needs the complete type to delete
// it.
ReplyParser::ReplyParser() : kept_(std::make_unique<Kept>()) {}
ReplyParser::~ReplyParser() = default;

namespace {

// Replies up to this size are read with the connection's kept parser.
constexpr size_t kKeptParserBytes = 256u << 10;

// simdjson may read past the end of the text, so a body can be parsed in place only with this many
// bytes behind it.
static_assert(ReplyBody::kPadding >= simdjson::SIMDJSON_PADDING,
              "reply bodies must carry the parser's padding");

[[noreturn]] void invalid()
{
    throw rtl::EOleError(QStringLiteral("Respuesta no válida del servidor de aplicaciones"));
}

QString textOf(std::string_view s)
{
    // Makes a copy, so the text does not depend on the parser's buffers, which the next reply
    // reuses.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The message of an error member: its "message" when that is text.
QString errorText(od::value v)
{
    // Stays the result when the error is not an object or its last message is not text.
    QString text = QStringLiteral("Error del servidor de aplicaciones");
    if (v.type() != od::json_type::object) {
        ondemand::walk(v, 1);
        return text;
    }
    std::optional<QString> message;
    for (auto field : v.get_object()) {
        const std::string_view key = field.unescaped_key();
        od::value m = field.value();
        if (key != "message") {
            ondemand::walk(m, 2);
            continue;
        }
        const JsonScalar s = ondemand::scalar(m, 2);
        // Forgets an earlier message even if this one is not text: "a" followed by 5 gives the
        // general text.
        message.reset();
        if (s.kind == JsonScalar::Kind::String)
            message = textOf(s.text);
    }
    return message ? *message : text;
}

// Reads the reply's members, the result by onResult (once per result member, the last
// counting); raises for an error reply and for one without a result.
void readReply(std::string_view body, size_t spare, ReplyParser* kept,
               const std::function<void(od::value)>& onResult)
{
    // Kept until the body is read to its end, so a truncated error reply is reported as invalid
    // and not with the server's text. An error member counts even when its value is null.
    std::optional<QString> error;
    bool hasResult = false;
    try {
        // Not one parser per thread: it would be gone before the connections that objects of
        // static lifetime close after main.
        std::optional<od::parser> once;
        // A body of 262144 bytes still uses the kept parser; one byte more, or no kept parser,
        // takes the local one.
        od::parser& parser = kept && body.size() <= kKeptParserBytes ? kept->kept().parser
                                                                     : once.emplace();
        // Declared outside the call because the view may point into it for as long as doc is read.
        simdjson::padded_string copy;
        const simdjson::padded_string_view view = ondemand::paddedView(body, spare, copy);
        od::document doc = parser.iterate(view);
        if (doc.type() != od::json_type::object)
            invalid();
        for (auto field : doc.get_object()) {
            const std::string_view key = field.unescaped_key();
            od::value v = field.value();
            if (key == "error") {
                error = errorText(v);
            } else if (key == "result") {
                hasResult = true;
                onResult(v);
            } else {
                // On-demand parsing does not fully check values it skips, so unneeded members are
                // walked as well.
                ondemand::walk(v, 1);
            }
        }
        ondemand::requireEnd(doc);
    } catch (const simdjson::simdjson_error&) {
        invalid();
    }
    // Tested before hasResult, so an error wins over a result in the same reply, in whichever
    // order they came.
    if (error)
        throw rtl::EOleError(*error);
    if (!hasResult)
        invalid();
}

} // namespace

CallResult readCallReply(std::string_view body, size_t spare, ReplyParser& parser)
{
    CallResult out;
    // Conversion errors are collected as text so that reading goes on; this lets the arguments'
    // error be raised first even when the value comes before them.
    QString valueError, argsError;
    bool valid = false;
    readReply(body, spare, &parser, [&](od::value v) {
        // Each result member starts afresh: a later one that is not an object makes the reply
        // invalid even after a good one.
        valid = false;
        if (v.type() != od::json_type::object) {
            ondemand::walk(v, 1);
            return;
        }
        bool hasValue = false, hasArgs = false, argsAreList = false;
        for (auto field : v.get_object()) {
            const std::string_view key = field.unescaped_key();
            od::value m = field.value();
            if (key == "result") {
                hasValue = true;
                valueError.clear();
                ondemand::readVariant(m, 1, 2, out.value, valueError);
            } else if (key == "args") {
                hasArgs = true;
                argsError.clear();
                argsAreList = m.type() == od::json_type::array;
                if (!argsAreList)
                    ondemand::walk(m, 2);
                else
                    ondemand::readVariants(m, 2, out.args, argsError);
            } else {
                ondemand::walk(m, 2);
            }
        }
        // Both members must be in this same object, so {"result": 1} without args is invalid. It
        // also means that the error texts tested below were set or cleared by this object.
        valid = hasValue && hasArgs && argsAreList;
    });
    if (!valid)
        invalid();
    if (!argsError.isEmpty())
        throw rtl::EOleError(argsError);
    if (!valueError.isEmpty())
        throw rtl::EOleError(valueError);
    return out;
}

std::string readConnectReply(std::string_view body, size_t spare, ReplyParser& parser)
{
    std::optional<std::string> token;
    readReply(body, spare, &parser, [&](od::value v) {
        token.reset();
        if (v.type() != od::json_type::object) {
            ondemand::walk(v, 1);
            return;
        }
        for (auto field : v.get_object()) {
            const std::string_view key = field.unescaped_key();
            od::value m = field.value();
            if (key != "token") {
                ondemand::walk(m, 2);
                continue;
            }
            const JsonScalar s = ondemand::scalar(m, 2);
            // A later token that is not text cancels an earlier one.
            token.reset();
            // Copied out of the parser's buffers; an empty text counts as a token too.
            if (s.kind == JsonScalar::Kind::String)
                token = std::string(s.text);
        }
    });
    if (!token)
        invalid();
    return *token;
}

void checkReply(std::string_view body, size_t spare)
{
    // The result may be of any JSON type, null included, as long as it is well formed.
    readReply(body, spare, nullptr, [](od::value v) { ondemand::walk(v, 1); });
}

} // namespace protocol
