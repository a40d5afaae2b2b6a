#include "appserver/core/request_reader.h"

#include <cstdlib>
#include <limits>
#include <semaphore>

#include <simdjson.h>

#include "appserver/core/rpcerror.h"
#include "protocol/messages.h"
#include "protocol/variant_json.h"
#include "rtl/errors.h"

namespace appserver {

namespace od = simdjson::ondemand;
using nlohmann::json;
using rtl::Variant;

namespace {

// Every object and array level of a request; a variant array takes two (itself and its items)
// and the request three above the arguments, so the variant bound is what the protocol allows.
constexpr int kMaxJsonDepth = 2 * protocol::kMaxVariantDepth + 8;
// Bodies up to this size reuse the worker's parser; larger ones get one of their own, freed
// afterwards, so that one large request does not leave its buffers behind in every worker.
constexpr size_t kKeptParserBytes = 256u << 10;

QString badVariant(const QString& what)
{
    return QStringLiteral("Valor variante no válido: ") + what;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A number as the document parser reads it: unsigned, signed or float. Integers past 64 bits
// are read as floats.
json numberOf(od::value v)
{
    od::number n;
    if (v.get_number().get(n) != simdjson::SUCCESS) {
        const std::string text(trimmed(v.raw_json_token()));
        size_t i = text[0] == '-' ? 1 : 0;
        bool digits = i < text.size() && text[i] != '0';
        for (; i < text.size() && digits; ++i)
            digits = text[i] >= '0' && text[i] <= '9';
        if (!digits)
            throw simdjson::simdjson_error(simdjson::NUMBER_ERROR);
        return json(std::strtod(text.c_str(), nullptr));
    }
    if (n.is_uint64())
        return json(n.get_uint64());
    if (n.is_int64()) {
        const int64_t i = n.get_int64();
        return i >= 0 ? json(uint64_t(i)) : json(i);
    }
    return json(n.get_double());
}

// A scalar as a document value; arrays and objects are walked (checked) and stand as an
// empty one of their kind.
void walk(od::value v, int depth);

json scalarOf(od::value v, int depth)
{
    switch (v.type()) {
    case od::json_type::string:
        return json(std::string(std::string_view(v.get_string())));
    case od::json_type::number:
        return numberOf(v);
    case od::json_type::boolean:
        return json(bool(v.get_bool()));
    case od::json_type::null:
        if (!bool(v.is_null()))
            throw simdjson::simdjson_error(simdjson::N_ATOM_ERROR);
        return json(nullptr);
    case od::json_type::array:
        walk(v, depth);
        return json::array();
    case od::json_type::object:
        walk(v, depth);
        return json::object();
    }
    throw simdjson::simdjson_error(simdjson::TAPE_ERROR);
}

void walk(od::value v, int depth)
{
    // Deeper than any request needs: left unread, the parser skips it by counting brackets,
    // without building or recursing.
    if (depth > kMaxJsonDepth)
        return;
    switch (v.type()) {
    case od::json_type::array:
        for (auto item : v.get_array())
            walk(item.value(), depth + 1);
        return;
    case od::json_type::object:
        for (auto field : v.get_object()) {
            (void)std::string_view(field.unescaped_key());
            walk(field.value(), depth + 1);
        }
        return;
    default:
        (void)scalarOf(v, depth);
    }
}

// One value read as a variant, with the checks and messages of protocol::variantFromJson.
// False, with the first failure in err, when it is not one; the value is consumed (and
// checked) either way, so that the request's syntax errors are still found.
bool readVariant(od::value v, int level, int depth, Variant& out, QString& err)
{
    if (level > protocol::kMaxVariantDepth) {
        err = badVariant(QStringLiteral("arreglos anidados demasiado profundos"));
        return false; // left unread: the parser skips it without building anything
    }
    if (v.type() != od::json_type::array) {
        walk(v, depth);
        err = badVariant(QStringLiteral("se esperaba [tipo, valor]"));
        return false;
    }
    size_t count = 0;
    bool tagIsString = false;
    std::string tag;
    bool isArray = false;
    quint16 type = rtl::varEmpty;
    bool knownTag = false;
    json second;
    bool itemsAreArray = false;
    std::vector<Variant> items;
    QString itemError;
    size_t itemCount = 0;
    Variant direct; // a string value read straight into its variant
    bool haveDirect = false;
    for (auto element : v.get_array()) {
        od::value e = element.value();
        if (count == 0) {
            if (e.type() == od::json_type::string) {
                tag = std::string(std::string_view(e.get_string()));
                tagIsString = true;
                isArray = tag == "array";
                knownTag = isArray || protocol::variantTypeFromTag(tag, type);
            } else {
                walk(e, depth + 1);
            }
        } else if (count == 1 && knownTag) {
            if (!isArray && e.type() == od::json_type::string &&
                (type == rtl::varUString || type == rtl::varOleStr || type == rtl::varString)) {
                const std::string_view s = e.get_string();
                const QString text = QString::fromUtf8(s.data(), qsizetype(s.size()));
                direct = type == rtl::varUString  ? Variant(text)
                         : type == rtl::varOleStr ? Variant::fromOleStr(text)
                                                  : Variant::fromAnsiString(text);
                haveDirect = true;
            } else {
                second = scalarOf(e, depth + 1);
            }
        } else if (count == 2 && isArray && e.type() == od::json_type::array) {
            itemsAreArray = true;
            for (auto item : e.get_array()) {
                ++itemCount;
                Variant x;
                QString failure;
                if (readVariant(item.value(), level + 1, depth + 2, x, failure))
                    items.push_back(std::move(x));
                else if (itemError.isEmpty())
                    itemError = failure;
            }
        } else {
            walk(e, depth + 1);
        }
        ++count;
    }
    if (count == 0 || !tagIsString) {
        err = badVariant(QStringLiteral("se esperaba [tipo, valor]"));
        return false;
    }
    try {
        if (isArray) {
            if (count != 3 || !itemsAreArray) {
                err = badVariant(QStringLiteral("arreglo mal formado"));
                return false;
            }
            const int lo = protocol::variantFromScalar(rtl::varInteger, second).toInt();
            // The last index, low bound + count - 1, must be an int too.
            if (qint64(lo) + qint64(itemCount) - 1 > qint64(std::numeric_limits<int>::max())) {
                err = badVariant(QStringLiteral("arreglo fuera de rango"));
                return false;
            }
            if (!itemError.isEmpty()) {
                err = itemError;
                return false;
            }
            out = Variant::array(items, lo);
            return true;
        }
        if (!knownTag) {
            err = badVariant(QStringLiteral("tipo desconocido ") + QString::fromStdString(tag));
            return false;
        }
        if (type == rtl::varEmpty || type == rtl::varNull) {
            out = type == rtl::varNull ? Variant::null() : Variant();
            return true;
        }
        if (count != 2) {
            err = badVariant(QStringLiteral("se esperaba [tipo, valor]"));
            return false;
        }
        out = haveDirect ? std::move(direct) : protocol::variantFromScalar(type, second);
        return true;
    } catch (const rtl::Exception& e) {
        err = e.message();
        return false;
    }
}

void readArgs(od::value v, ReadList<Variant>& args)
{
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
    if (t == od::json_type::null) {
        (void)scalarOf(v, 3);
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
                    name.reset();
                }
            } else if (key == "value") {
                hasValue = true;
                valueError.clear();
                if (!readVariant(member, 1, 5, value, valueError) && valueError.isEmpty())
                    valueError = invalid;
            } else {
                walk(member, 5);
            }
        }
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
    od::document doc = parser.iterate(body.data(), body.size(), body.capacity());
    RpcRequest r;
    bool valid = true;
    if (doc.type() != od::json_type::object) {
        // Checked all the same: text that is not JSON answers as such.
        switch (doc.type()) {
        case od::json_type::array:
            for (auto item : doc.get_array())
                walk(item.value(), 2);
            break;
        case od::json_type::string:
            (void)std::string_view(doc.get_string());
            break;
        case od::json_type::number:
            if (doc.get_number().error())
                (void)double(doc.get_double());
            break;
        case od::json_type::boolean:
            (void)bool(doc.get_bool());
            break;
        case od::json_type::null:
            if (!bool(doc.is_null()))
                throw simdjson::simdjson_error(simdjson::N_ATOM_ERROR);
            break;
        default:
            throw simdjson::simdjson_error(simdjson::TAPE_ERROR);
        }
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
                r.notification = false;
                r.id = scalarOf(v, 2);
            } else if (key == "params") {
                readParams(v, r);
            } else {
                walk(v, 2);
            }
        }
        valid = version && method && (r.id.is_null() || r.id.is_string() || r.id.is_number());
    }
    // Nothing may follow the request.
    const char* rest = nullptr;
    if (doc.current_location().get(rest) == simdjson::SUCCESS)
        throw simdjson::simdjson_error(simdjson::TRAILING_CONTENT);
    if (!valid)
        throw RpcError{protocol::kInvalidRequest, QStringLiteral("Solicitud no válida")};
    return r;
}

} // namespace

RpcRequest readRequest(std::string& body)
{
    if (body.capacity() - body.size() < simdjson::SIMDJSON_PADDING)
        body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    try {
        if (body.size() <= kKeptParserBytes) {
            thread_local od::parser kept;
            return readDocument(kept, body);
        }
        // A parser holds about six bytes per byte of text: few large bodies at a time.
        static std::counting_semaphore<> largeReads(2);
        largeReads.acquire();
        struct Release {
            ~Release() { largeReads.release(); }
        } release;
        od::parser once;
        return readDocument(once, body);
    } catch (const simdjson::simdjson_error&) {
        throw RpcError{protocol::kParseError, QStringLiteral("JSON no válido")};
    }
}

} // namespace appserver
