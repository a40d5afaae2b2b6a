#pragma once

#include <string_view>

#include <QtGlobal>

#include <nlohmann/json.hpp>

#include "rtl/variant.h"

namespace protocol {

// Variant arrays nested deeper than this are refused, so that a hostile message cannot exhaust
// the stack or the memory of its reader.
inline constexpr int kMaxVariantDepth = 256;

class JsonWriter;

// One JSON scalar as a reader found it: what a variant's value part is read from.
struct JsonScalar {
    enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    qint64 integer = 0;    // Integer: every integer that fits in 64 signed bits
    quint64 uinteger = 0;  // Unsigned: the larger ones that fit in 64 unsigned bits
    double number = 0;     // Float, integers past 64 bits included
    std::string_view text; // String, unescaped; lives as long as what it was read from
};

// A variant travels as a two- or three-element JSON array: [tag] for Empty and Null,
// [tag, value] for scalars and ["array", lowBound, [items...]] for variant arrays.
// Tags: empty null i2 i4 r4 r8 cy date olestr error bool i1 ui1 ui2 ui4 i8 ui8 str
// ustr array. Currency is its scaled int64, dates the day count, 64-bit integers exact JSON
// integers (strings are accepted on input); non-finite floats travel as "NaN", "Infinity",
// "-Infinity".
nlohmann::json toJson(const rtl::Variant& value);
// Raises rtl::EOleError ("Valor variante no válido: ...") on a malformed value.
rtl::Variant variantFromJson(const nlohmann::json& value);

nlohmann::json toJson(const rtl::VariantList& values);
rtl::VariantList variantListFromJson(const nlohmann::json& values);

// The same, read straight from the text of one value (a list for variantsFromText) without a
// document. The result and the errors are those of variantFromJson on the parsed text; a text
// that is not JSON fails as the document parser's discarded value does.
rtl::Variant variantFromText(std::string_view text);
rtl::VariantList variantsFromText(std::string_view text);

// The same forms written straight into text. Raise rtl::EOleError on a type that cannot
// travel.
void writeVariant(JsonWriter& w, const rtl::Variant& value);
void writeVariantList(JsonWriter& w, const rtl::VariantList& values);
// Only the value part of [tag, value] (the value must be a scalar: not Empty, Null or array).
void writeScalar(JsonWriter& w, const rtl::Variant& value);
// The variant of a scalar type code from the value part; raises like variantFromJson.
rtl::Variant variantFromScalar(quint16 type, const JsonScalar& value);

// Tag of a base type code (without varArray); empty when the code has no tag.
const char* variantTag(quint16 baseType);
// The type code of a tag other than "array"; false when unknown.
bool variantTypeFromTag(std::string_view tag, quint16& type);

} // namespace protocol
