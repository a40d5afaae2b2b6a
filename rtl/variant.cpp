/*
 * Implements the storage side of Variant: construction, copying, moving, arrays and type names,
 * with the helpers that raise its errors. The type code says whether the value lies in the union,
 * the string or the array, so code that sets one must set the other. Arrays sit behind a shared
 * pointer and are copied when a holder that shares one asks for write access. Bounds are computed
 * in 64 bits, so that extreme int bounds do not overflow.
 */
#include "rtl/variant.h"

#include <limits>
#include <utility>

#include "rtl/errors.h"
#include "rtl/variant_p.h"

namespace rtl {

namespace detail {

void throwCannotConvert(quint16 from, quint16 to)
{
    throw EVariantError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                            .arg(Variant::typeName(from), Variant::typeName(to)));
}

void throwOverflow(quint16 from, quint16 to)
{
    throw EVariantError(
        QStringLiteral("Overflow while converting variant of type (%1) into type (%2)")
            .arg(Variant::typeName(from), Variant::typeName(to)));
}

void throwInvalidOp()
{
    throw EVariantError(QStringLiteral("Invalid variant operation"));
}

} // namespace detail

namespace {

[[noreturn]] void notAnArray()
{
    throw EVariantError(QStringLiteral("Variant is not an array"));
}

[[noreturn]] void outOfBounds()
{
    throw EVariantError(QStringLiteral("Variant or safe array index out of bounds"));
}

} // namespace

Variant::Variant() = default;
// Copies share the array through the pointer, which makes them cheap; detach() separates them
// before a change.
Variant::Variant(const Variant& other) = default;
// Not defaulted, because a default move would leave the source's type code in place while its
// array pointer is gone: isArray() would be true with a null array_. Marking the source Empty
// keeps code and content in step.
Variant::Variant(Variant&& other) noexcept
    : type_(other.type_), v_(other.v_), str_(std::move(other.str_)), array_(std::move(other.array_))
{
    other.type_ = varEmpty;
}
Variant& Variant::operator=(const Variant& other) = default;
Variant& Variant::operator=(Variant&& other) noexcept
{
    // Without this test a self-move would mark the value itself Empty.
    if (this != &other) {
        type_ = other.type_;
        v_ = other.v_;
        str_ = std::move(other.str_);
        array_ = std::move(other.array_);
        other.type_ = varEmpty;
    }
    return *this;
}
Variant::~Variant() = default;

Variant::Variant(bool value) : type_(varBoolean)
{
    v_.boolean = value;
}
Variant::Variant(int value) : type_(varInteger)
{
    v_.i64 = value;
}
Variant::Variant(qint64 value) : type_(varInt64)
{
    v_.i64 = value;
}
Variant::Variant(double value) : type_(varDouble)
{
    v_.dbl = value;
}
Variant::Variant(Currency value) : type_(varCurrency)
{
    // The union holds the scaled integer, so a reader must check for varCurrency before taking i64
    // as a plain number.
    v_.i64 = value.scaled();
}
Variant::Variant(const QString& value) : type_(varUString), str_(value) {}
// Without this overload a string literal would choose the bool constructor, since the built-in
// pointer-to-bool conversion ranks above a conversion to QString.
Variant::Variant(const char* value) : type_(varUString), str_(QString::fromUtf8(value)) {}

Variant Variant::null()
{
    Variant v;
    v.type_ = varNull;
    return v;
}

// Signed kinds are widened to 64 bits here and unsigned ones in withUnsigned, so readers choose
// i64 or u64 by type code and need not care about width: a Smallint of -1 is -1 in i64. The code
// is not checked against the value, so the caller must pass a matching pair.
Variant Variant::withSigned(quint16 type, qint64 value)
{
    Variant v;
    v.type_ = type;
    v.v_.i64 = value;
    return v;
}

Variant Variant::withUnsigned(quint16 type, quint64 value)
{
    Variant v;
    v.type_ = type;
    v.v_.u64 = value;
    return v;
}

Variant Variant::fromSmallint(qint16 value)
{
    return withSigned(varSmallint, value);
}
Variant Variant::fromShortInt(qint8 value)
{
    return withSigned(varShortInt, value);
}
Variant Variant::fromByte(quint8 value)
{
    return withUnsigned(varByte, value);
}
Variant Variant::fromWord(quint16 value)
{
    return withUnsigned(varWord, value);
}
Variant Variant::fromLongWord(quint32 value)
{
    return withUnsigned(varLongWord, value);
}
Variant Variant::fromUInt64(quint64 value)
{
    return withUnsigned(varUInt64, value);
}
Variant Variant::fromError(qint32 code)
{
    return withSigned(varError, code);
}

qint32 Variant::errorCode() const
{
    // Other integer kinds also use i64, so the type code has to be checked before the number may
    // be read as an error code.
    if (type_ != varError) {
        detail::throwCannotConvert(type_, varError);
    }
    return static_cast<qint32>(v_.i64);
}

Variant Variant::fromSingle(float value)
{
    Variant v;
    v.type_ = varSingle;
    v.v_.sgl = value;
    return v;
}

Variant Variant::fromDate(TDateTime value)
{
    Variant v;
    v.type_ = varDate;
    // Dates use the same union member as varDouble; the type code alone tells them apart.
    v.v_.dbl = value;
    return v;
}

Variant Variant::fromOleStr(const QString& value)
{
    Variant v(value);
    v.type_ = varOleStr;
    return v;
}

Variant Variant::fromAnsiString(const QString& value)
{
    // Starts as a varUString and then changes just the code. The text stays a QString, with no
    // code page conversion here.
    Variant v(value);
    v.type_ = varString;
    return v;
}

Variant Variant::array(const VariantList& items, int lowBound)
{
    // Both bounds must be ints: an empty array at the lowest int has no high bound.
    const qint64 high = static_cast<qint64>(lowBound) + static_cast<qint64>(items.size()) - 1;
    // Three items from low bound 5 end at 7; no items end at 4, one below the start, which is how
    // an empty array shows in its bounds.
    if (high > std::numeric_limits<int>::max() || high < std::numeric_limits<int>::min()) {
        outOfBounds();
    }
    Variant v;
    v.type_ = varArray | varVariant;
    v.array_ = std::make_shared<ArrayData>(ArrayData{lowBound, items});
    return v;
}

Variant Variant::createArray(int lowBound, int highBound)
{
    const qint64 count = static_cast<qint64>(highBound) - lowBound + 1;
    // Bounds 0 and -1 give a count of 0, a valid empty array; 0 and -2 give -1 and raise.
    if (count < 0) {
        outOfBounds();
    }
    return array(VariantList(static_cast<size_t>(count)), lowBound);
}

bool Variant::isNumeric() const
{
    // Tests the whole type code, so an array matches no case because its varArray bit is set.
    // Boolean and dates do not count as numeric.
    switch (type_) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
        return true;
    default:
        return false;
    }
}

bool Variant::isString() const
{
    return type_ == varOleStr || type_ == varString || type_ == varUString;
}

bool Variant::isOrdinal() const
{
    // Currency is left out although it is stored as an integer, because its number is scaled.
    switch (type_) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
    case varBoolean:
        return true;
    default:
        return false;
    }
}

int Variant::arrayLowBound() const
{
    // array_ is null unless the variant is an array, so this check must come before it is used.
    if (!isArray()) {
        notAnArray();
    }
    return array_->lowBound;
}

int Variant::arrayHighBound() const
{
    if (!isArray()) {
        notAnArray();
    }
    // In 64 bits: an array of one item at the highest low bound ends where it starts.
    return int(qint64(array_->lowBound) + qint64(array_->items.size()) - 1);
}

int Variant::arraySize() const
{
    if (!isArray()) {
        notAnArray();
    }
    return static_cast<int>(array_->items.size());
}

const Variant& Variant::at(int index) const
{
    if (!isArray()) {
        notAnArray();
    }
    // Makes the index zero-based: with low bound 1, index 1 is element 0, while index 0 gives -1
    // and raises.
    const qint64 offset = static_cast<qint64>(index) - array_->lowBound;
    if (offset < 0 || offset >= static_cast<qint64>(array_->items.size())) {
        outOfBounds();
    }
    return array_->items[static_cast<size_t>(offset)];
}

Variant& Variant::at(int index)
{
    // Checking first means that a bad index raises before detach() spends a copy.
    static_cast<const Variant&>(*this).at(index); // checks
    // Must come before the reference is taken, or the caller would write into storage that other
    // variants share. Reading through a non-const variant also lands here and may copy the array.
    detach();
    return array_->items[static_cast<size_t>(static_cast<qint64>(index) - array_->lowBound)];
}

void Variant::redim(int highBound)
{
    if (!isArray()) {
        notAnArray();
    }
    // The low bound stays fixed: with low bound 1, a new high bound of 5 gives five items. Growing
    // adds Empty elements, shrinking drops them from the end, and a count of 0 is allowed.
    const qint64 count = static_cast<qint64>(highBound) - array_->lowBound + 1;
    if (count < 0) {
        outOfBounds();
    }
    // Variants that share the array keep their old size, because the resize works on a separate
    // copy.
    detach();
    array_->items.resize(static_cast<size_t>(count));
}

// Copies the array only when another variant also holds it. The copy goes one level deep: arrays
// nested in the items stay shared until they are accessed for writing themselves.
void Variant::detach()
{
    if (array_ && array_.use_count() > 1) {
        array_ = std::make_shared<ArrayData>(*array_);
    }
}

QString Variant::typeName(quint16 type)
{
    QString name;
    switch (type & varTypeMask) {
    case varEmpty:
        name = QStringLiteral("Empty");
        break;
    case varNull:
        name = QStringLiteral("Null");
        break;
    case varSmallint:
        name = QStringLiteral("Smallint");
        break;
    case varInteger:
        name = QStringLiteral("Integer");
        break;
    case varSingle:
        name = QStringLiteral("Single");
        break;
    case varDouble:
        name = QStringLiteral("Double");
        break;
    case varCurrency:
        name = QStringLiteral("Currency");
        break;
    case varDate:
        name = QStringLiteral("Date");
        break;
    case varOleStr:
        name = QStringLiteral("OleStr");
        break;
    case varError:
        name = QStringLiteral("Error");
        break;
    case varBoolean:
        name = QStringLiteral("Boolean");
        break;
    case varVariant:
        name = QStringLiteral("Variant");
        break;
    case varShortInt:
        name = QStringLiteral("ShortInt");
        break;
    case varByte:
        name = QStringLiteral("Byte");
        break;
    case varWord:
        name = QStringLiteral("Word");
        break;
    case varLongWord:
        name = QStringLiteral("LongWord");
        break;
    case varInt64:
        name = QStringLiteral("Int64");
        break;
    case varUInt64:
        name = QStringLiteral("UInt64");
        break;
    case varString:
        name = QStringLiteral("String");
        break;
    case varUString:
        name = QStringLiteral("UnicodeString");
        break;
    default:
        // An unlisted code is shown as four hexadecimal digits, so 0x000D gives "$000D".
        name = QStringLiteral("$%1").arg(type & varTypeMask, 4, 16, QChar(u'0')).toUpper();
    }
    if (type & varArray) {
        name = QStringLiteral("Array ") + name;
    }
    // Added last and so placed first: 0x600C reads "Ref Array Variant".
    if (type & varByRef) {
        name = QStringLiteral("Ref ") + name;
    }
    return name;
}

} // namespace rtl
