/*
 * Converts values on their way into and out of a dataset's fields. The setters funnel into
 * setAsVariant(), which brings the value to the field's type with convert() and passes it to the
 * dataset; the getters read back through asVariant() and turn null into a zero or empty result.
 * The field stores no value itself. The two convert() overloads, plainTypeKept() and keepsPlain()
 * encode the same type rules and must be changed together.
 */
#include "host/data/field.h"

#include <cmath>

#include "host/data/dataset.h"
#include "rtl/errors.h"

using rtl::Variant;

namespace {

// The value as an integer within [low, high], or EConvertError naming the field.
qint64 inRange(const Variant& value, qint64 low, qint64 high, const QString& field)
{
    // Read as 64 bits first, so the check sees the whole number and the caller's narrowing cast
    // loses nothing: 300 for an ftByte field raises instead of wrapping to 44.
    const qint64 v = value.toInt64();
    if (v < low || v > high)
        throw rtl::EConvertError(
            QStringLiteral("'%1' is not a valid value for field '%2'").arg(v).arg(field));
    return v;
}

} // namespace

TField::TField(TDataSet* dataSet, const QString& fieldName, TFieldType dataType, int size,
               TFieldKind kind)
    : dataSet_(dataSet), fieldName_(fieldName), dataType_(dataType), size_(size), kind_(kind)
{
    // Such a field starts read-only; setAutoIncrement() keeps the type and the flag in step
    // afterwards.
    if (dataType == ftAutoInc)
        readOnly_ = true;
}

void TField::setAutoIncrement(bool on)
{
    if (on) {
        dataType_ = ftAutoInc;
        readOnly_ = true;
    } else if (dataType_ == ftAutoInc) {
        // The earlier type is not remembered, so turning the option off gives ftInteger. On a
        // field that is not ftAutoInc it changes nothing.
        dataType_ = ftInteger;
        readOnly_ = false;
    }
}

// Gives the value in the variant type of this field. Empty and null both become null, whatever the
// field type; other values are converted, and those that do not fit the word, byte, shortint or
// longword range raise.
Variant TField::convert(const Variant& value) const
{
    if (value.isEmptyOrNull())
        return Variant::null();
    switch (dataType_) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
        QString s = value.toString();
        // An overlong text is cut without an error: size 5 turns "abcdefg" into "abcde". Size 0
        // means no limit.
        if (size_ > 0 && s.size() > size_)
            s.truncate(size_);
        return Variant(s);
    }
    case ftMemo:
    case ftWideMemo:
        return Variant(value.toString());
    case ftSmallint:
        return Variant::fromSmallint(value.toSmallint());
    case ftInteger:
    case ftAutoInc:
        return Variant(value.toInt());
    case ftWord:
        return Variant::fromWord(static_cast<quint16>(inRange(value, 0, 0xFFFF, fieldName_)));
    case ftShortint:
        return Variant::fromShortInt(static_cast<qint8>(inRange(value, -128, 127, fieldName_)));
    case ftByte:
        return Variant::fromByte(static_cast<quint8>(inRange(value, 0, 255, fieldName_)));
    case ftLongWord:
        return Variant::fromLongWord(static_cast<quint32>(inRange(value, 0, 0xFFFFFFFFLL,
                                                                  fieldName_)));
    case ftLargeint:
        return Variant(value.toInt64());
    case ftBoolean:
        return Variant(value.toBool());
    case ftFloat:
    case ftBCD:
        return Variant(value.toDouble());
    case ftSingle:
        return Variant::fromSingle(static_cast<float>(value.toDouble()));
    case ftCurrency:
        return Variant(value.toCurrency());
    case ftDate:
        // The fraction of a date value is the time of day, so 45000.75 is stored as 45000.
        return Variant::fromDate(std::floor(value.toDate()));
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return Variant::fromDate(value.toDate());
    case ftBlob:
    case ftGraphic:
        // A byte string passes unchanged; other values are turned into one from their text.
        if (value.baseType() == rtl::varString)
            return value;
        return Variant::fromAnsiString(value.toString());
    case ftUnknown:
        break;
    }
    return value;
}

// Same result as the copying overload, but a value already in the field's type is moved, which
// saves copying long texts and blobs. An int 7 for an ftInteger field is moved; the text "7" goes
// through the other overload.
Variant TField::convert(Variant&& value) const
{
    quint16 kept = rtl::varEmpty; // the type convert() gives, when it keeps the value as is
    switch (dataType_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
        // An overlong text leaves kept at varEmpty and so reaches the overload that truncates. A
        // value of another type skips the length test, as the type comparison below sends it there
        // anyway.
        if (size_ <= 0 || value.type() != rtl::varUString || value.toString().size() <= size_)
            kept = rtl::varUString;
        break;
    case ftMemo:
    case ftWideMemo:
        kept = rtl::varUString;
        break;
    case ftSmallint:
        kept = rtl::varSmallint;
        break;
    case ftInteger:
    case ftAutoInc:
        kept = rtl::varInteger;
        break;
    case ftWord:
        kept = rtl::varWord;
        break;
    case ftShortint:
        kept = rtl::varShortInt;
        break;
    case ftByte:
        kept = rtl::varByte;
        break;
    case ftLongWord:
        kept = rtl::varLongWord;
        break;
    case ftLargeint:
        kept = rtl::varInt64;
        break;
    case ftBoolean:
        kept = rtl::varBoolean;
        break;
    case ftFloat:
    case ftBCD:
        kept = rtl::varDouble;
        break;
    case ftSingle:
        kept = rtl::varSingle;
        break;
    case ftCurrency:
        kept = rtl::varCurrency;
        break;
    case ftDate:
        // A date that still has a time part is not kept, so the other overload cuts it.
        if (value.type() == rtl::varDate && value.toDate() == std::floor(value.toDate()))
            kept = rtl::varDate;
        break;
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        kept = rtl::varDate;
        break;
    case ftBlob:
    case ftGraphic:
        kept = rtl::varString;
        break;
    case ftUnknown:
        // An empty value falls through to the other overload, which makes it null.
        if (!value.isEmptyOrNull())
            return std::move(value);
        break;
    }
    if (kept == rtl::varEmpty || value.type() != kept)
        return convert(static_cast<const Variant&>(value));
    // Raise as the conversion would on a value out of range.
    if (kept == rtl::varDouble || kept == rtl::varSingle)
        (void)value.toDouble();
    else if (kept == rtl::varDate)
        (void)value.toDate();
    return std::move(value);
}

// The variant type that a plain cell must have to be stored in this field without conversion;
// varEmpty when there is none.
quint16 TField::plainTypeKept() const
{
    switch (dataType_) {
    case ftSmallint:
        return rtl::varSmallint;
    case ftInteger:
    case ftAutoInc:
        return rtl::varInteger;
    case ftFloat:
    case ftBCD:
        return rtl::varDouble;
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: // not ftDate: it cuts the time off
        return rtl::varDate;
    case ftMemo:
    case ftWideMemo:
    case ftString:
    case ftFixedChar:
    case ftWideString:
        return rtl::varUString;
    // For the types not listed, keepsPlain() refuses every cell.
    default:
        return rtl::varEmpty;
    }
}

// Whether convert() would leave the cell's value as it is. Texts are the only case that needs more
// than a type comparison, because of the size limit.
bool TField::keepsPlain(const datacore::PlainCell& cell) const
{
    // The varEmpty test is needed on its own: an empty cell would otherwise equal the varEmpty
    // given for an unlisted field type.
    if (cell.type == rtl::varEmpty || cell.type != plainTypeKept())
        return false;
    if (cell.type != rtl::varUString || dataType_ == ftMemo || dataType_ == ftWideMemo)
        return true;
    // UTF-8 never takes fewer bytes than UTF-16 takes units, so a byte count within the size
    // settles it without the loop.
    if (size_ <= 0 || cell.text.size() <= size_t(size_))
        return true;
    // The size counts UTF-16 units: one per character, two past U+FFFF (4-byte sequences).
    size_t units = 0;
    for (const char ch : cell.text) {
        const auto b = static_cast<unsigned char>(ch);
        // Continuation bytes (10xxxxxx) add nothing. "año" has 4 bytes but counts 1 + 1 + 0 + 1 =
        // 3 units, so it fits size 3.
        if ((b & 0xC0) != 0x80)
            units += b >= 0xF0 ? 2 : 1;
    }
    return units <= size_t(size_);
}

bool TField::isNull() const
{
    return asVariant().isEmptyOrNull();
}

Variant TField::asVariant() const
{
    Variant v = dataSet_->fieldValue(*this);
    // Empty is folded into null here, which is why the getters below test isNull() alone.
    return v.isEmpty() ? Variant::null() : v;
}

QString TField::asString() const
{
    return asVariant().toStringOrEmpty();
}

int TField::asInteger() const
{
    const Variant v = asVariant();
    // Null reads as 0, so a caller that must tell it from a stored 0 has to ask isNull().
    return v.isNull() ? 0 : v.toInt();
}

qint64 TField::asLargeInt() const
{
    const Variant v = asVariant();
    return v.isNull() ? 0 : v.toInt64();
}

double TField::asFloat() const
{
    const Variant v = asVariant();
    return v.isNull() ? 0.0 : v.toDouble();
}

rtl::Currency TField::asCurrency() const
{
    const Variant v = asVariant();
    return v.isNull() ? rtl::Currency() : v.toCurrency();
}

TDateTime TField::asDateTime() const
{
    const Variant v = asVariant();
    return v.isNull() ? 0.0 : v.toDate();
}

bool TField::asBoolean() const
{
    const Variant v = asVariant();
    return v.isNull() ? false : v.toBool();
}

QByteArray TField::asBytes() const
{
    const Variant v = asVariant();
    if (v.isNull())
        return {};
    // Byte strings hold one byte per character, and Latin-1 gives each back unchanged: U+00FF
    // becomes the byte 0xFF, where UTF-8 would give two bytes.
    if (hostfw::isBlobType(dataType_) || v.baseType() == rtl::varString)
        return v.toString().toLatin1();
    return v.toString().toUtf8();
}

void TField::setAsVariant(const Variant& value)
{
    // The conversion runs first, so a value it rejects never reaches the dataset.
    dataSet_->setFieldValue(*this, convert(value));
}
void TField::setAsVariant(Variant&& value)
{
    dataSet_->setFieldValue(*this, convert(std::move(value)));
}
void TField::setAsString(const QString& value)
{
    setAsVariant(Variant(value));
}
void TField::setAsInteger(int value)
{
    setAsVariant(Variant(value));
}
void TField::setAsLargeInt(qint64 value)
{
    setAsVariant(Variant(value));
}
void TField::setAsFloat(double value)
{
    setAsVariant(Variant(value));
}
void TField::setAsCurrency(rtl::Currency value)
{
    setAsVariant(Variant(value));
}
void TField::setAsDateTime(TDateTime value)
{
    // fromDate gives a varDate variant, which date-time fields keep without converting.
    setAsVariant(Variant::fromDate(value));
}
void TField::setAsBoolean(bool value)
{
    setAsVariant(Variant(value));
}
void TField::clear()
{
    setAsVariant(Variant::null());
}

void TField::setAsBytes(const QByteArray& value)
{
    // The inverse of asBytes(): blob bytes become one character each, and for other fields the
    // bytes are decoded as UTF-8 text.
    if (hostfw::isBlobType(dataType_))
        setAsVariant(Variant::fromAnsiString(QString::fromLatin1(value)));
    else
        setAsVariant(Variant(QString::fromUtf8(value)));
}
