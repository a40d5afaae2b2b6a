// The bridge between Variant and QVariant (Qt SQL values, Qt models).

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QVariantList>

#include "rtl/errors.h"
#include "rtl/variant.h"
#include "rtl/variant_p.h"

namespace rtl {

QVariant Variant::toQVariant() const
{
    // Arrays are handled before the switch, which has no case for them. Elements convert
    // recursively, so nested arrays become nested lists; the array's low bound is not carried
    // over.
    if (isArray()) {
        QVariantList list;
        list.reserve(static_cast<qsizetype>(array_->items.size()));
        for (const Variant& item : array_->items) {
            list << item.toQVariant();
        }
        return list;
    }
    switch (type_) {
    // Empty becomes an invalid QVariant and Null a valid one without a value, which lets
    // fromQVariant tell them apart on the way back.
    case varEmpty:
        return QVariant();
    case varNull:
        // A null of string type: Qt SQL binds it as NULL whatever the column.
        return QVariant(QMetaType::fromType<QString>());
    // Each cast picks the metatype that fromQVariant maps back to the same integer type; passing
    // v_.i64 unchanged would bring a Smallint back as an Int64.
    case varSmallint:
        return QVariant::fromValue(static_cast<short>(v_.i64));
    case varInteger:
        return QVariant::fromValue(static_cast<int>(v_.i64));
    case varInt64:
        return QVariant::fromValue(static_cast<qlonglong>(v_.i64));
    case varShortInt:
        return QVariant::fromValue(static_cast<signed char>(v_.i64));
    case varByte:
        return QVariant::fromValue(static_cast<uchar>(v_.u64));
    case varWord:
        return QVariant::fromValue(static_cast<ushort>(v_.u64));
    case varLongWord:
        return QVariant::fromValue(static_cast<uint>(v_.u64));
    case varUInt64:
        return QVariant::fromValue(static_cast<qulonglong>(v_.u64));
    case varSingle:
        return QVariant::fromValue(v_.sgl);
    case varDouble:
        return QVariant::fromValue(v_.dbl);
    // Currency leaves as a plain double, so a round trip returns a floating value and not a
    // Currency.
    case varCurrency:
        return QVariant::fromValue(toDouble());
    case varDate:
        return toQDateTime(v_.dbl);
    case varBoolean:
        return QVariant::fromValue(v_.boolean);
    // The three string types become the same QString, so which one it was is not kept.
    case varOleStr:
    case varString:
    case varUString:
        return str_;
    default:
        throw EVariantError(QStringLiteral("Invalid variant type conversion"));
    }
}

Variant Variant::fromQVariant(const QVariant& value)
{
    // The order matters: an invalid QVariant also reports isNull, so testing that first would turn
    // Empty into Null.
    if (!value.isValid()) {
        return Variant();
    }
    if (value.isNull()) {
        return null();
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Variant(value.toBool());
    case QMetaType::Short:
        return fromSmallint(value.value<short>());
    case QMetaType::Int:
        return Variant(value.toInt());
    case QMetaType::Long:
    case QMetaType::LongLong:
        return Variant(static_cast<qint64>(value.toLongLong()));
    // Qt gives plain char and signed char separate metatypes; both are read as signed 8-bit
    // numbers, not as text.
    case QMetaType::SChar:
    case QMetaType::Char:
        return fromShortInt(static_cast<qint8>(value.value<signed char>()));
    case QMetaType::UChar:
        return fromByte(value.value<uchar>());
    case QMetaType::UShort:
        return fromWord(value.value<ushort>());
    case QMetaType::UInt:
        return fromLongWord(value.toUInt());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return fromUInt64(value.toULongLong());
    case QMetaType::Float:
        return fromSingle(value.toFloat());
    case QMetaType::Double:
        return Variant(value.toDouble());
    case QMetaType::QString:
        return Variant(value.toString());
    case QMetaType::QChar:
        return Variant(QString(value.toChar()));
    // The bytes are taken as UTF-8, so binary data that is not valid UTF-8 does not survive this
    // conversion.
    case QMetaType::QByteArray:
        return fromAnsiString(QString::fromUtf8(value.toByteArray()));
    case QMetaType::QDateTime:
        return fromDate(fromQDateTime(value.toDateTime()));
    case QMetaType::QDate:
        return fromDate(fromQDate(value.toDate()));
    // A time alone is a fraction of a day with no date part: midnight gives 0 and 06:00 a quarter.
    case QMetaType::QTime: {
        const QTime t = value.toTime();
        return fromDate(t.msecsSinceStartOfDay() / kMsecsPerDay);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        VariantList items;
        // One element that cannot be converted raises and abandons the whole list.
        for (const QVariant& item : value.toList()) {
            items.push_back(fromQVariant(item));
        }
        return array(items);
    }
    default:
        // Other types are accepted as text where Qt can convert them to a string, and refused
        // otherwise.
        if (value.canConvert<QString>()) {
            return Variant(value.toString());
        }
        throw EVariantError(QStringLiteral("Invalid variant type conversion"));
    }
}

} // namespace rtl
