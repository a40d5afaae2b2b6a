/*
 * Converts variants to and from tagged JSON, where a value travels as [tag, value] and an array as
 * ["array", low bound, [items]]. Writing streams straight into a JsonWriter, and toJson() parses
 * that same text to get a document. Reading has two routes, one from a parsed document and one
 * from raw text through simdjson. The document route reduces each value to a JsonScalar and leaves
 * the type and range checks to variantFromScalar(). Input that does not fit raises EOleError
 * instead of being adjusted.
 */
#include "protocol/variant_json.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "protocol/json_ondemand.h"
#include "protocol/json_writer.h"
#include "protocol/messages.h"
#include "rtl/errors.h"

namespace protocol {

using nlohmann::json;
using namespace rtl;

namespace {

struct TagEntry {
    quint16 type;
    std::string_view tag; // a literal: data() ends in NUL
};

// One table serves both directions, so a tag written is a tag that can be read back. Types and
// tags must each be unique, because both lookups stop at the first match.
constexpr TagEntry kTags[] = {
    {varEmpty, "empty"},   {varNull, "null"},   {varSmallint, "i2"},  {varInteger, "i4"},
    {varSingle, "r4"},     {varDouble, "r8"},   {varCurrency, "cy"},  {varDate, "date"},
    {varOleStr, "olestr"}, {varError, "error"}, {varBoolean, "bool"}, {varShortInt, "i1"},
    {varByte, "ui1"},      {varWord, "ui2"},    {varLongWord, "ui4"}, {varInt64, "i8"},
    {varUInt64, "ui8"},    {varString, "str"},  {varUString, "ustr"},
};

[[noreturn]] void bad(const std::string& what)
{
    throw EOleError(QStringLiteral("Valor variante no válido: ") + QString::fromStdString(what));
}

using Kind = JsonScalar::Kind;

// Whole numbers are accepted as well, since JSON may carry 5 where 5.0 is meant. NaN and the
// infinities have no JSON number and come as these exact strings; any other text is refused.
double floatFrom(const JsonScalar& v)
{
    switch (v.kind) {
    case Kind::Integer:
        return double(v.integer);
    case Kind::Unsigned:
        return double(v.uinteger);
    case Kind::Float:
        return v.number;
    case Kind::String:
        if (v.text == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        if (v.text == "Infinity")
            return std::numeric_limits<double>::infinity();
        if (v.text == "-Infinity")
            return -std::numeric_limits<double>::infinity();
        break;
    default:
        break;
    }
    bad("número esperado");
}

QString textOf(const JsonScalar& v)
{
    // Makes a copy, so the result does not depend on the document that the view points into.
    return QString::fromUtf8(v.text.data(), qsizetype(v.text.size()));
}

// Accepts a JSON integer or its decimal text and checks it against the target's range, so callers
// can narrow the result without losing anything. A float is refused even when it is whole, such as
// 5.0.
qint64 intFrom(const JsonScalar& v, qint64 lo, qint64 hi)
{
    qint64 n = 0;
    if (v.kind == Kind::Unsigned) {
        bad("entero fuera de rango"); // past the 64-bit signed range
    } else if (v.kind == Kind::Integer) {
        n = v.integer;
    } else if (v.kind == Kind::String) {
        bool ok = false;
        n = textOf(v).toLongLong(&ok);
        if (!ok)
            bad("entero esperado");
    } else {
        bad("entero esperado");
    }
    if (n < lo || n > hi)
        bad("entero fuera de rango");
    return n;
}

quint64 uintFrom(const JsonScalar& v)
{
    if (v.kind == Kind::Unsigned)
        return v.uinteger;
    if (v.kind == Kind::Integer) {
        // A negative number would turn into a huge one in the cast below, so it is refused first.
        if (v.integer < 0)
            bad("entero fuera de rango");
        return quint64(v.integer);
    }
    if (v.kind == Kind::String) {
        bool ok = false;
        const auto u = textOf(v).toULongLong(&ok);
        if (ok)
            return u;
    }
    bad("entero esperado");
}

QString stringFrom(const JsonScalar& v)
{
    if (v.kind != Kind::String)
        bad("texto esperado");
    return textOf(v);
}

// A document value as a scalar (text: a view into the document).
JsonScalar scalarOf(const json& v)
{
    JsonScalar s;
    switch (v.type()) {
    case json::value_t::boolean:
        s.kind = Kind::Boolean;
        s.boolean = v.get<bool>();
        break;
    case json::value_t::number_integer:
        s.kind = Kind::Integer;
        s.integer = v.get<qint64>();
        break;
    case json::value_t::number_unsigned: {
        const auto u = v.get<quint64>();
        // nlohmann stores a non-negative integer as unsigned. What fits the signed range is folded
        // into Integer, so Unsigned is left for larger values only, which is what intFrom() counts
        // on: 5 becomes Integer, 9223372036854775808 stays Unsigned.
        if (u > quint64(std::numeric_limits<qint64>::max())) {
            s.kind = Kind::Unsigned;
            s.uinteger = u;
        } else {
            s.kind = Kind::Integer;
            s.integer = qint64(u);
        }
        break;
    }
    case json::value_t::number_float:
        s.kind = Kind::Float;
        s.number = v.get<double>();
        break;
    case json::value_t::string:
        s.kind = Kind::String;
        // This is a view and not a copy, so the document has to outlive the scalar.
        s.text = v.get_ref<const std::string&>();
        break;
    case json::value_t::array:
        s.kind = Kind::Array;
        break;
    case json::value_t::object:
        s.kind = Kind::Object;
        break;
    default:
        break;
    }
    return s;
}

[[noreturn]] void untransmissible(const Variant& v)
{
    throw EOleError(QStringLiteral("Tipo de variante no transmisible: ") +
                    Variant::typeName(v.type()));
}

// Codes arrive signed or as their unsigned 32-bit form (0x80020004 for an omitted parameter).
Variant errorVariant(qint64 code)
{
    // Going through 32 unsigned bits brings both spellings to the same code: 2147614724
    // (0x80020004) and -2147352572 give one value. The caller has already limited the range.
    return Variant::fromError(static_cast<qint32>(static_cast<quint32>(code)));
}

} // namespace

// Gives an empty string, not null, for a type without a tag; writeVariant() tests for that.
const char* variantTag(quint16 baseType)
{
    for (const auto& e : kTags)
        if (e.type == baseType)
            return e.tag.data();
    return "";
}

// Leaves type untouched when the tag is unknown, so the return value has to be checked.
bool variantTypeFromTag(std::string_view tag, quint16& type)
{
    for (const auto& e : kTags)
        if (tag == e.tag) {
            type = e.type;
            return true;
        }
    return false;
}

// Writes only the value, without its tag, so the reader must already know the type. Empty, null
// and types without a scalar form raise EOleError.
void writeScalar(JsonWriter& w, const Variant& v)
{
    switch (v.baseType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        w.integer(v.toInt64());
        return;
    case varError:
        w.integer(v.errorCode());
        return;
    case varUInt64:
        // Goes through the decimal text, because a signed 64-bit integer cannot hold the upper
        // half of this type's range.
        w.uinteger(QString(v.toString()).toULongLong());
        return;
    case varSingle:
    case varDouble:
        // The Qt bridge keeps NaN and infinities, which toDouble() refuses.
        w.number(v.toQVariant().toDouble());
        return;
    case varDate:
        // A date travels as its TDateTime number, which variantFromScalar() turns back with
        // fromDate().
        w.number(v.toDate());
        return;
    case varCurrency:
        // The scaled integer keeps the amount exact, where a floating-point number could round it.
        w.integer(v.toCurrency().scaled());
        return;
    case varBoolean:
        w.boolean(v.toBool());
        return;
    case varOleStr:
    case varString:
    case varUString:
        w.string(v.toString());
        return;
    default:
        break;
    }
    untransmissible(v);
}

// Calls itself for array items, so arrays may nest. An array with low bound 1 holding the integers
// 5 and 6 is written as ["array",1,[["i4",5],["i4",6]]].
void writeVariant(JsonWriter& w, const Variant& value)
{
    if (value.isArray()) {
        const int lo = value.arrayLowBound();
        const int hi = value.arrayHighBound();
        w.raw("[\"array\",").integer(lo).raw(",[");
        // With no items the high bound lies below the low one, the loop does not run and the list
        // is written as [].
        for (int i = lo; i <= hi; ++i) {
            if (i > lo)
                w.ch(',');
            writeVariant(w, value.at(i));
        }
        w.raw("]]");
        return;
    }
    const quint16 t = value.baseType();
    // Empty and null have tags but no value, so they are written as one-element lists here;
    // writeScalar() would refuse them.
    if (t == varEmpty) {
        w.raw("[\"empty\"]");
        return;
    }
    if (t == varNull) {
        w.raw("[\"null\"]");
        return;
    }
    const char* tag = variantTag(t);
    // Tested before this value's first character goes out. Items of an enclosing array may already
    // be in the writer when it throws.
    if (!*tag)
        untransmissible(value);
    w.raw("[\"").raw(tag).raw("\",");
    writeScalar(w, value);
    w.ch(']');
}

void writeVariantList(JsonWriter& w, const VariantList& values)
{
    w.ch('[');
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            w.ch(',');
        writeVariant(w, values[i]);
    }
    w.ch(']');
}

// Parses the text the writer produced, so the document and the streamed form cannot drift apart.
json toJson(const Variant& value)
{
    std::string text;
    JsonWriter w(text);
    writeVariant(w, value);
    return json::parse(text);
}

// The counterpart of writeScalar() for a type known beforehand. Integer types pass their own
// limits to intFrom(), so the narrowing casts cannot wrap: 256 for a varByte is an error and not
// 0.
Variant variantFromScalar(quint16 type, const JsonScalar& v)
{
    switch (type) {
    case varInteger:
        return Variant(int(intFrom(v, std::numeric_limits<qint32>::min(),
                                   std::numeric_limits<qint32>::max())));
    case varUString:
        return Variant(stringFrom(v));
    case varDouble:
        return Variant(floatFrom(v));
    case varBoolean:
        if (v.kind != Kind::Boolean)
            bad("lógico esperado");
        return Variant(v.boolean);
    case varDate:
        return Variant::fromDate(floatFrom(v));
    case varCurrency:
        return Variant(Currency::fromScaled(intFrom(v, std::numeric_limits<qint64>::min(),
                                                    std::numeric_limits<qint64>::max())));
    case varSmallint:
        return Variant::fromSmallint(qint16(intFrom(v, -32768, 32767)));
    case varInt64:
        return Variant(intFrom(v, std::numeric_limits<qint64>::min(),
                               std::numeric_limits<qint64>::max()));
    case varUInt64:
        return Variant::fromUInt64(uintFrom(v));
    case varSingle:
        return Variant::fromSingle(float(floatFrom(v)));
    case varOleStr:
        return Variant::fromOleStr(stringFrom(v));
    case varString:
        return Variant::fromAnsiString(stringFrom(v));
    case varShortInt:
        return Variant::fromShortInt(qint8(intFrom(v, -128, 127)));
    case varByte:
        return Variant::fromByte(quint8(intFrom(v, 0, 255)));
    case varWord:
        return Variant::fromWord(quint16(intFrom(v, 0, 65535)));
    case varLongWord:
        return Variant::fromLongWord(quint32(intFrom(v, 0, 0xFFFFFFFFll)));
    case varError:
        // The range runs from the lowest signed to the highest unsigned 32-bit value to let both
        // spellings of a code through.
        return errorVariant(intFrom(v, std::numeric_limits<qint32>::min(),
                                    std::numeric_limits<quint32>::max()));
    default:
        break;
    }
    // Empty and null end up here too, as they have no scalar; variantFromJsonAt() handles them
    // before it calls.
    bad(std::string("tipo sin valor ") + variantTag(type));
}

namespace {

// The last index, low bound + count - 1, must be an int too.
bool highBoundFits(int lo, size_t count)
{
    // Added in 64 bits so the sum itself cannot overflow: a low bound of 2147483647 leaves room
    // for one item but not for two.
    return qint64(lo) + qint64(count) - 1 <= qint64(std::numeric_limits<int>::max());
}

Variant variantFromJsonAt(const json& value, int depth)
{
    // Checked on entry, before the items are visited, so deeply nested input ends in an error
    // rather than using up the stack.
    if (depth > kMaxVariantDepth)
        bad("arreglos anidados demasiado profundos");
    if (!value.is_array() || value.empty() || !value[0].is_string())
        bad("se esperaba [tipo, valor]");
    // The view points into value, which stays alive for the whole call.
    const std::string_view tag = value[0].get_ref<const std::string&>();
    if (tag == "array") {
        if (value.size() != 3 || !value[2].is_array())
            bad("arreglo mal formado");
        const int lo = int(intFrom(scalarOf(value[1]), std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max()));
        if (!highBoundFits(lo, value[2].size()))
            bad("arreglo fuera de rango");
        VariantList items;
        items.reserve(value[2].size());
        for (const auto& item : value[2])
            items.push_back(variantFromJsonAt(item, depth + 1));
        return Variant::array(items, lo);
    }
    quint16 type = varEmpty;
    if (!variantTypeFromTag(tag, type))
        bad("tipo desconocido " + std::string(tag));
    // These two return ahead of the size check, because their list has one element and not two.
    if (type == varEmpty)
        return Variant();
    if (type == varNull)
        return Variant::null();
    if (value.size() != 2)
        bad("se esperaba [tipo, valor]");
    return variantFromScalar(type, scalarOf(value[1]));
}

} // namespace

Variant variantFromJson(const json& value)
{
    // Depth counts from 1, so the outermost value already uses one of the kMaxVariantDepth levels.
    return variantFromJsonAt(value, 1);
}

json toJson(const VariantList& values)
{
    std::string text;
    JsonWriter w(text);
    writeVariantList(w, values);
    return json::parse(text);
}

// Each argument starts again at depth 1; the list around them does not count as a level.
VariantList variantListFromJson(const json& values)
{
    if (!values.is_array())
        bad("lista de argumentos esperada");
    VariantList out;
    out.reserve(values.size());
    for (const auto& v : values)
        out.push_back(variantFromJson(v));
    return out;
}

namespace {

// Reads a padded copy of text as one value with read; a text that is not JSON (or has more
// after the value) goes to the document path as its discarded value.
template <typename T>
T fromText(std::string_view text, bool (*read)(ondemand::od::value, T&, QString&),
           T (*fromDocument)(const json&))
{
    T out;
    QString err;
    bool ok = false;
    try {
        // simdjson reads in blocks beyond the end of the text and needs the padding. The copy and
        // the parser must outlive the document, so they are declared before it.
        const simdjson::padded_string padded(text);
        ondemand::od::parser parser;
        // The on-demand parser checks the text as it is read, so an error in the middle may only
        // show in the calls further down. That is why the reading itself stands inside the try.
        ondemand::od::document doc = parser.iterate(padded);
        if (doc.type() == ondemand::od::json_type::array) {
            ok = read(doc.get_value(), out, err);
        } else {
            // JSON, but no variant: the document path's message for it.
            ondemand::readThrough(doc, 1);
            ondemand::requireEnd(doc);
            // A discarded value is not an array, so both document functions raise EOleError for it
            // with their own message and nothing is returned from here.
            return fromDocument(json(json::value_t::discarded));
        }
        ondemand::requireEnd(doc);
    } catch (const simdjson::simdjson_error&) {
        return fromDocument(json(json::value_t::discarded));
    }
    // A reader that returns false has put its reason in err. Malformed JSON is the other case and
    // arrives as an exception, handled above.
    if (!ok)
        throw EOleError(err);
    return out;
}

// Gives readVariant() the signature that fromText() takes as a function pointer; variantList()
// does the same for readVariants().
bool oneVariant(ondemand::od::value v, Variant& out, QString& err)
{
    return ondemand::readVariant(v, 1, 1, out, err);
}

bool variantList(ondemand::od::value v, VariantList& out, QString& err)
{
    return ondemand::readVariants(v, 1, out, err);
}

} // namespace

// Pairs the streaming reader with the document function of the same result type, which here only
// supplies the error for text that is not a JSON array.
Variant variantFromText(std::string_view text)
{
    return fromText<Variant>(text, oneVariant, variantFromJson);
}

VariantList variantsFromText(std::string_view text)
{
    return fromText<VariantList>(text, variantList, variantListFromJson);
}

} // namespace protocol
