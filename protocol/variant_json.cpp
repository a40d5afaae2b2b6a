#include "protocol/variant_json.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "protocol/json_reader.h"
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

double floatFrom(const json& v)
{
    if (v.is_number())
        return v.get<double>();
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        if (s == "Infinity")
            return std::numeric_limits<double>::infinity();
        if (s == "-Infinity")
            return -std::numeric_limits<double>::infinity();
    }
    bad("número esperado");
}

qint64 intFrom(const json& v, qint64 lo, qint64 hi)
{
    qint64 n = 0;
    if (v.is_number_unsigned()) {
        const auto u = v.get<quint64>();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            bad("entero fuera de rango");
        n = qint64(u);
    } else if (v.is_number_integer()) {
        n = v.get<qint64>();
    } else if (v.is_string()) {
        bool ok = false;
        n = QString::fromStdString(v.get<std::string>()).toLongLong(&ok);
        if (!ok)
            bad("entero esperado");
    } else {
        bad("entero esperado");
    }
    if (n < lo || n > hi)
        bad("entero fuera de rango");
    return n;
}

quint64 uintFrom(const json& v)
{
    if (v.is_number_unsigned())
        return v.get<quint64>();
    if (v.is_number_integer()) {
        const auto n = v.get<qint64>();
        if (n < 0)
            bad("entero fuera de rango");
        return quint64(n);
    }
    if (v.is_string()) {
        bool ok = false;
        const auto u = QString::fromStdString(v.get<std::string>()).toULongLong(&ok);
        if (ok)
            return u;
    }
    bad("entero esperado");
}

QString stringFrom(const json& v)
{
    if (!v.is_string())
        bad("texto esperado");
    const auto& s = v.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

[[noreturn]] void untransmissible(const Variant& v)
{
    throw EOleError(QStringLiteral("Tipo de variante no transmisible: ") +
                    Variant::typeName(v.type()));
}

// Codes arrive signed or as their unsigned 32-bit form (0x80020004 for an omitted parameter).
Variant errorVariant(qint64 code)
{
    return Variant::fromError(static_cast<qint32>(static_cast<quint32>(code)));
}

} // namespace

const char* variantTag(quint16 baseType)
{
    for (const auto& e : kTags)
        if (e.type == baseType)
            return e.tag.data();
    return "";
}

bool variantTypeFromTag(std::string_view tag, quint16& type)
{
    for (const auto& e : kTags)
        if (tag == e.tag) {
            type = e.type;
            return true;
        }
    return false;
}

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
        w.uinteger(QString(v.toString()).toULongLong());
        return;
    case varSingle:
    case varDouble:
        // The Qt bridge keeps NaN and infinities, which toDouble() refuses.
        w.number(v.toQVariant().toDouble());
        return;
    case varDate:
        w.number(v.toDate());
        return;
    case varCurrency:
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

void writeVariant(JsonWriter& w, const Variant& value)
{
    if (value.isArray()) {
        const int lo = value.arrayLowBound();
        const int hi = value.arrayHighBound();
        w.raw("[\"array\",").integer(lo).raw(",[");
        for (int i = lo; i <= hi; ++i) {
            if (i > lo)
                w.ch(',');
            writeVariant(w, value.at(i));
        }
        w.raw("]]");
        return;
    }
    const quint16 t = value.baseType();
    if (t == varEmpty) {
        w.raw("[\"empty\"]");
        return;
    }
    if (t == varNull) {
        w.raw("[\"null\"]");
        return;
    }
    const char* tag = variantTag(t);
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

json toJson(const Variant& value)
{
    std::string text;
    JsonWriter w(text);
    writeVariant(w, value);
    return json::parse(text);
}

Variant variantFromScalar(quint16 type, const json& v)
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
        if (!v.is_boolean())
            bad("lógico esperado");
        return Variant(v.get<bool>());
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
        return errorVariant(intFrom(v, std::numeric_limits<qint32>::min(),
                                    std::numeric_limits<quint32>::max()));
    default:
        break;
    }
    bad(std::string("tipo sin valor ") + variantTag(type));
}

namespace {

// The last index, low bound + count - 1, must be an int too.
bool highBoundFits(int lo, size_t count)
{
    return qint64(lo) + qint64(count) - 1 <= qint64(std::numeric_limits<int>::max());
}

Variant variantFromJsonAt(const json& value, int depth)
{
    if (depth > kMaxVariantDepth)
        bad("arreglos anidados demasiado profundos");
    if (!value.is_array() || value.empty() || !value[0].is_string())
        bad("se esperaba [tipo, valor]");
    const std::string_view tag = value[0].get_ref<const std::string&>();
    if (tag == "array") {
        if (value.size() != 3 || !value[2].is_array())
            bad("arreglo mal formado");
        const int lo = int(intFrom(value[1], std::numeric_limits<int>::min(),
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
    if (type == varEmpty)
        return Variant();
    if (type == varNull)
        return Variant::null();
    if (value.size() != 2)
        bad("se esperaba [tipo, valor]");
    return variantFromScalar(type, value[1]);
}

} // namespace

Variant variantFromJson(const json& value)
{
    return variantFromJsonAt(value, 1);
}

json toJson(const VariantList& values)
{
    std::string text;
    JsonWriter w(text);
    writeVariantList(w, values);
    return json::parse(text);
}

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

Variant readVariant(JsonReader& r);

VariantList readVariantList(JsonReader& r)
{
    VariantList out;
    if (r.peek() != '[')
        throw JsonReader::Malformed{};
    out.reserve(8);
    for (bool more = r.beginArray(); more; more = r.nextItem())
        out.push_back(readVariant(r));
    return out;
}

// The well-formed forms only: anything else raises, and the caller reads the text again as
// a document for the exact error.
Variant readVariant(JsonReader& r)
{
    if (r.peek() != '[' || !r.beginArray() || r.peek() != '"')
        throw JsonReader::Malformed{};
    std::string scratch;
    const std::string_view tag = r.string(scratch);
    if (tag == "array") {
        if (!r.nextItem())
            throw JsonReader::Malformed{};
        const json low = r.scalar();
        if (!low.is_number_integer() || !r.nextItem())
            throw JsonReader::Malformed{};
        VariantList items = readVariantList(r);
        if (r.nextItem())
            throw JsonReader::Malformed{};
        const int lo = int(intFrom(low, std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max()));
        if (!highBoundFits(lo, items.size()))
            throw JsonReader::Malformed{};
        return Variant::array(items, lo);
    }
    quint16 type = varEmpty;
    if (!variantTypeFromTag(tag, type))
        throw JsonReader::Malformed{};
    if (type == varEmpty || type == varNull) {
        if (r.nextItem())
            throw JsonReader::Malformed{};
        return type == varNull ? Variant::null() : Variant();
    }
    if (!r.nextItem() || r.peek() == '[' || r.peek() == '{')
        throw JsonReader::Malformed{};
    if (r.peek() == '"' && (type == varUString || type == varOleStr || type == varString)) {
        const std::string_view s = r.string(scratch);
        const QString text = QString::fromUtf8(s.data(), qsizetype(s.size()));
        if (r.nextItem())
            throw JsonReader::Malformed{};
        return type == varUString  ? Variant(text)
               : type == varOleStr ? Variant::fromOleStr(text)
                                   : Variant::fromAnsiString(text);
    }
    const json value = r.scalar();
    if (r.nextItem())
        throw JsonReader::Malformed{};
    return variantFromScalar(type, value);
}

// The value read by read, or false with the value skipped when it is not well formed.
template <typename T>
bool readOrSkip(JsonReader& r, T& out, T (*read)(JsonReader&))
{
    const JsonReader::Mark m = r.mark();
    try {
        out = read(r);
        return true;
    } catch (const JsonReader::Malformed&) {
    } catch (const rtl::Exception&) {
    }
    r.rewind(m);
    r.skipValue();
    return false;
}

// The whole text read by read, else by the document path (which gives the exact error).
template <typename T>
T fromText(std::string_view text, T (*read)(JsonReader&), T (*fromDocument)(const json&))
{
    try {
        JsonReader r(text);
        T out;
        if (readOrSkip(r, out, read) && r.atEnd())
            return out;
    } catch (const JsonReader::Malformed&) {
    }
    return fromDocument(json::parse(text, nullptr, false));
}

} // namespace

bool readVariant(JsonReader& r, Variant& out)
{
    return readOrSkip<Variant>(r, out, readVariant);
}

bool readVariants(JsonReader& r, VariantList& out)
{
    return readOrSkip<VariantList>(r, out, readVariantList);
}

Variant variantFromText(std::string_view text)
{
    return fromText<Variant>(text, readVariant, variantFromJson);
}

VariantList variantsFromText(std::string_view text)
{
    return fromText<VariantList>(text, readVariantList, variantListFromJson);
}

} // namespace protocol
