// The runtime's variant comparison operators.
//
// Null follows the runtime's default rules (NullEqualityRule and NullMagnitudeRule are both
// ncrLoose): Null equals only Null, and in magnitude Null is less than every other value,
// Empty included. Empty against a value takes that value's zero (0, "", False); two Empties are
// equal. Two strings compare by UTF-16 code units, case-sensitively; a string against a number,
// Boolean or date is converted to that kind first (a failure raises EVariantError). Booleans
// compare as numbers (True = -1); Currency against a floating value compares as doubles. Arrays
// cannot be compared.

#include "rtl/errors.h"
#include "rtl/variant.h"
#include "rtl/variant_p.h"

namespace rtl {

namespace {

template <typename T>
Variant::Relation relationOf(T a, T b)
{
    if (a < b) {
        return Variant::Relation::Less;
    }
    return b < a ? Variant::Relation::Greater : Variant::Relation::Equal;
}

} // namespace

Variant::Relation Variant::compare(const Variant& other) const
{
    if (isArray() || other.isArray()) {
        detail::throwInvalidOp();
    }
    if (isNull() || other.isNull()) {
        if (isNull() && other.isNull()) {
            return Relation::Equal;
        }
        return isNull() ? Relation::Less : Relation::Greater;
    }
    if (isEmpty() && other.isEmpty()) {
        return Relation::Equal;
    }
    if (isEmpty() || other.isEmpty()) {
        const Variant& value = isEmpty() ? other : *this;
        const Variant zero = value.isString() ? Variant(QString()) : Variant(0);
        return isEmpty() ? zero.compare(value) : value.compare(zero);
    }
    if (isString() && other.isString()) {
        const int c = str_.compare(other.str_, Qt::CaseSensitive);
        return c < 0 ? Relation::Less : (c > 0 ? Relation::Greater : Relation::Equal);
    }
    if (type_ == varCurrency && other.type_ == varCurrency) {
        return relationOf(v_.i64, other.v_.i64);
    }
    const auto floating = [](quint16 t) {
        return t == varSingle || t == varDouble || t == varOleStr || t == varString ||
               t == varUString;
    };
    if ((type_ == varCurrency && floating(other.type_)) ||
        (other.type_ == varCurrency && floating(type_))) {
        // Currency against a floating value meets it as a double.
        return relationOf(toDouble(), other.toDouble());
    }
    if (type_ == varDate || other.type_ == varDate) {
        // A string against a date reads as date text.
        return relationOf(toDate(), other.toDate());
    }
    return relationOf(toLongDouble(), other.toLongDouble());
}

bool Variant::operator==(const Variant& other) const
{
    return compare(other) == Relation::Equal;
}
bool Variant::operator<(const Variant& other) const
{
    return compare(other) == Relation::Less;
}
bool Variant::operator>(const Variant& other) const
{
    return compare(other) == Relation::Greater;
}
bool Variant::operator<=(const Variant& other) const
{
    return compare(other) != Relation::Greater;
}
bool Variant::operator>=(const Variant& other) const
{
    return compare(other) != Relation::Less;
}

} // namespace rtl
