/*
 * Converts variants to tagged JSON arrays and back. On the way out toJson() finds the tag in
 * kTags, takes the value from scalarValue() and calls itself for the elements of an array. On the
 * way in variantFromJson() compares the tag and hands the value to a helper that checks its JSON
 * kind and range before a variant is built. The tag table, the switch in scalarValue() and the
 * comparisons in variantFromJson() have to cover the same types, so a new type needs an entry in
 * each.
 */
#include "appserver/protocol/variant_json.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "appserver/protocol/messages.h"
#include "rtl/errors.h"

namespace protocol {

using nlohmann::json;
using namespace rtl;

namespace {

struct TagEntry {
    quint16 type;
    const char* tag;
};

// Scanned from the start by variantTag(). Empty and Null have tags here but no case in
// scalarValue(), because toJson() returns for them earlier.
constexpr TagEntry kTags[] = {
    {varEmpty, "empty"},   {varNull, "null"},     {varSmallint, "i2"},   {varInteger, "i4"},
    {varSingle, "r4"},     {varDouble, "r8"},     {varCurrency, "cy"},   {varDate, "date"},
    {varOleStr, "olestr"}, {varError, "error"},   {varBoolean, "bool"},  {varShortInt, "i1"},
    {varByte, "ui1"},      {varWord, "ui2"},      {varLongWord, "ui4"},  {varInt64, "i8"},
    {varUInt64, "ui8"},    {varString, "str"},    {varUString, "ustr"},
};

[[noreturn]] void bad(const std::string& what)
{
    throw EOleError(QStringLiteral("Valor variante no válido: ") + QString::fromStdString(what));
}

// JSON has no literal for NaN or the infinities, so these travel as strings that floatFrom() turns
// back.
json floatJson(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    return d;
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

// Accepts JSON integers and decimal strings, then applies the inclusive range lo..hi. A JSON
// number with a fraction part, even 3.0, is held as a float and refused.
qint64 intFrom(const json& v, qint64 lo, qint64 hi)
{
    qint64 n = 0;
    // is_number_integer() is also true for unsigned values, so the unsigned case comes first: read
    // as qint64, 9223372036854775808 would turn negative before the range check could see it.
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

// intFrom() stops at the qint64 maximum, so ui8 values need this reader, which takes the whole
// quint64 range and refuses negative integers.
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

json scalarValue(const Variant& v)
{
    switch (v.baseType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varError:
        return v.toInt64();
    case varUInt64:
        // A qint64 cannot hold the upper half of the unsigned range, so the value goes through its
        // decimal text instead of toInt64().
        return QString(v.toString()).toULongLong();
    case varSingle:
    case varDouble:
    case varDate:
        // The Qt bridge keeps NaN and infinities, which toDouble() refuses.
        return floatJson(v.baseType() == varDate ? v.toDate() : v.toQVariant().toDouble());
    case varCurrency:
        return v.toCurrency().scaled();
    case varBoolean:
        return v.toBool();
    case varOleStr:
    case varString:
    case varUString:
        return utf8(v.toString());
    default:
        break;
    }
    throw EOleError(QStringLiteral("Tipo de variante no transmisible: ") +
                    Variant::typeName(v.type()));
}

// Takes codes in signed or unsigned form: the conversion to int maps 2147500037 (0x80004005) to
// -2147467259, the same 32 bits.
Variant errorVariant(qint64 code)
{
    return Variant(int(code)).asType(varError);
}

} // namespace

// Gives an empty string, not a null pointer, for an unknown code, so toJson() can test the first
// character directly.
const char* variantTag(quint16 baseType)
{
    for (const auto& e : kTags)
        if (e.type == baseType)
            return e.tag;
    return "";
}

json toJson(const Variant& value)
{
    if (value.isArray()) {
        json items = json::array();
        const int lo = value.arrayLowBound();
        const int hi = value.arrayHighBound();
        // Both bounds are inclusive; when the high bound lies below the low one the loop is
        // skipped and the items are []. Elements are variants themselves, so arrays nest by
        // recursion.
        for (int i = lo; i <= hi; ++i)
            items.push_back(toJson(value.at(i)));
        return json::array({"array", lo, std::move(items)});
    }
    const quint16 t = value.baseType();
    if (t == varEmpty)
        return json::array({"empty"});
    if (t == varNull)
        return json::array({"null"});
    const char* tag = variantTag(t);
    if (!*tag)
        scalarValue(value);  // raises with the type's name
    return json::array({tag, scalarValue(value)});
}

Variant variantFromJson(const json& value)
{
    // The emptiness test must precede value[0], since indexing past the end of a const array is
    // undefined in nlohmann::json.
    if (!value.is_array() || value.empty() || !value[0].is_string())
        bad("se esperaba [tipo, valor]");
    const std::string_view tag = value[0].get_ref<const std::string&>();
    if (tag == "empty")
        return Variant();
    if (tag == "null")
        return Variant::null();
    if (tag == "array") {
        if (value.size() != 3 || !value[2].is_array())
            bad("arreglo mal formado");
        const int lo = int(intFrom(value[1], std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max()));
        VariantList items;
        items.reserve(value[2].size());
        for (const auto& item : value[2])
            items.push_back(variantFromJson(item));
        return Variant::array(items, lo);
    }
    // Comes after the tags that carry no value or three elements; from here on a tag has exactly
    // one value.
    if (value.size() != 2)
        bad("se esperaba [tipo, valor]");
    const json& v = value[1];
    if (tag == "i4")
        return Variant(int(intFrom(v, std::numeric_limits<qint32>::min(),
                                   std::numeric_limits<qint32>::max())));
    if (tag == "ustr")
        return Variant(stringFrom(v));
    if (tag == "r8")
        return Variant(floatFrom(v));
    if (tag == "bool") {
        if (!v.is_boolean())
            bad("lógico esperado");
        return Variant(v.get<bool>());
    }
    if (tag == "date")
        return Variant::fromDate(floatFrom(v));
    if (tag == "cy")
        return Variant(Currency::fromScaled(intFrom(v, std::numeric_limits<qint64>::min(),
                                                    std::numeric_limits<qint64>::max())));
    // The range passed to intFrom() makes the narrowing cast lossless: 40000 is refused here
    // instead of wrapping to -25536. The other small integer tags work the same way.
    if (tag == "i2")
        return Variant::fromSmallint(qint16(intFrom(v, -32768, 32767)));
    if (tag == "i8")
        return Variant(intFrom(v, std::numeric_limits<qint64>::min(),
                               std::numeric_limits<qint64>::max()));
    if (tag == "ui8")
        return Variant::fromUInt64(uintFrom(v));
    if (tag == "r4")
        return Variant::fromSingle(float(floatFrom(v)));
    if (tag == "olestr")
        return Variant::fromOleStr(stringFrom(v));
    if (tag == "str")
        return Variant::fromAnsiString(stringFrom(v));
    if (tag == "i1")
        return Variant::fromShortInt(qint8(intFrom(v, -128, 127)));
    if (tag == "ui1")
        return Variant::fromByte(quint8(intFrom(v, 0, 255)));
    if (tag == "ui2")
        return Variant::fromWord(quint16(intFrom(v, 0, 65535)));
    if (tag == "ui4")
        return Variant::fromLongWord(quint32(intFrom(v, 0, 0xFFFFFFFFll)));
    if (tag == "error")
        return errorVariant(intFrom(v, std::numeric_limits<qint32>::min(),
                                    std::numeric_limits<quint32>::max()));
    bad("tipo desconocido " + std::string(tag));
}

json toJson(const VariantList& values)
{
    json out = json::array();
    for (const auto& v : values)
        out.push_back(toJson(v));
    return out;
}

// One bad element raises out of the loop and the partly filled list is dropped, so the caller gets
// the whole list or none of it.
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

} // namespace protocol
