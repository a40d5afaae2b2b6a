#pragma once

#include <nlohmann/json.hpp>

#include "rtl/variant.h"

namespace protocol {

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

// Tag of a base type code (without varArray); empty when the code has no tag.
const char* variantTag(quint16 baseType);

} // namespace protocol
