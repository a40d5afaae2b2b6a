// Conversions of a variant to the other types, with the runtime's rules.

#include <cmath>
#include <limits>

#include <QStringList>

#include "rtl/convert.h"
#include "rtl/errors.h"
#include "rtl/formatdatetime.h"
#include "rtl/formatfloat.h"
#include "rtl/variant.h"
#include "rtl/variant_p.h"

namespace rtl {

using detail::throwCannotConvert;
using detail::throwOverflow;

namespace {

// "hh:nn[:ss[.zzz]]" with the settings' time separator; false when it is not a time.
bool parseTimeText(const QString& text, TDateTime& out, const FormatSettings& fs)
{
    // The optional AM/PM suffix is taken off first, so what remains splits into two or three
    // numbers: "2:30 PM" leaves "2:30" with pm = 1, which ends as hour 14.
    QString t = text.trimmed();
    int pm = -1; // -1 none, 0 am, 1 pm
    // The empty test is needed because every text ends with an empty suffix: settings without a PM
    // string would otherwise set pm on plain 24-hour times.
    const auto stripSuffix = [&](const QString& suffix, int value) {
        if (!suffix.isEmpty() && t.endsWith(suffix, Qt::CaseInsensitive)) {
            t.chop(suffix.size());
            t = t.trimmed();
            pm = value;
        }
    };
    stripSuffix(fs.timePMString, 1);
    stripSuffix(fs.timeAMString, 0);
    const QStringList parts = t.split(fs.timeSeparator);
    if (parts.size() < 2 || parts.size() > 3) {
        return false;
    }
    int values[4] = {0, 0, 0, 0};
    for (int i = 0; i < parts.size(); ++i) {
        QString part = parts[i];
        // Only the third part may hold a fraction. Everything after its first dot must be a number
        // of at most three digits, so "30." and "30.1.2" are refused.
        if (i == 2 && part.contains(u'.')) {
            const QString ms = part.section(u'.', 1);
            part = part.section(u'.', 0, 0);
            bool ok = false;
            values[3] = ms.toInt(&ok);
            if (!ok || ms.size() > 3) {
                return false;
            }
            // The digits are a decimal fraction of a second, so ".5" means 500 ms, ".25" means 250
            // and ".007" means 7.
            values[3] *= ms.size() == 1 ? 100 : ms.size() == 2 ? 10 : 1;
        }
        bool ok = false;
        values[i] = part.toInt(&ok);
        if (!ok || part.isEmpty() || part.size() > 2) {
            return false;
        }
    }
    // With a suffix the hour must be 1 to 12, so "13:00 PM" and "0:15 AM" are refused. The
    // remainder turns 12 into 0 before the afternoon's 12 is added: 12 AM gives 0, 12 PM gives 12.
    if (pm >= 0) {
        if (values[0] < 1 || values[0] > 12) {
            return false;
        }
        values[0] = values[0] % 12 + (pm == 1 ? 12 : 0);
    }
    return tryEncodeTime(values[0], values[1], values[2], values[3], out);
}

// A date, a date followed by a time, or a time alone.
bool parseDateTimeText(const QString& text, TDateTime& out, const FormatSettings& fs)
{
    const QString t = text.trimmed();
    // The whole text is tried as a date, then as a time, before any split. "10:30 PM" holds a
    // space too, and splitting it first would offer "10:30" as the date.
    if (tryStrToDate(t, out, fs)) {
        return true;
    }
    if (parseTimeText(t, out, fs)) {
        return true;
    }
    // The first space parts date from time; later ones stay with the time, so the "10:30 PM" in a
    // longer text still reaches parseTimeText with its suffix.
    const qsizetype space = t.indexOf(u' ');
    if (space < 0) {
        return false;
    }
    TDateTime date = 0;
    TDateTime time = 0;
    if (!tryStrToDate(t.left(space), date, fs) || !parseTimeText(t.mid(space + 1), time, fs)) {
        return false;
    }
    out = composeDateTime(date, time);
    return true;
}

// Both bounds are included. NaN compares false with either, so it counts as out of range; the
// string branch of toIntegerIn relies on this, having no isfinite test.
bool inRange(long double value, long double low, long double high)
{
    return value >= low && value <= high;
}

} // namespace

// Integer conversions share one path: floating values round half to even, strings parse as an
// integer first and as a float otherwise, Boolean True is -1.
static qint64 toIntegerIn(quint16 type, qint64 i, quint64 u, long double f, const QString& s,
                          quint16 target, qint64 low, qint64 high)
{
    // The caller passes the value in each form at once, and type selects the one that is read; the
    // others are ignored. The result is a qint64 which the caller narrows to the target.
    switch (type) {
    case varEmpty:
        return 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
        if (i < low || i > high) {
            throwOverflow(type, target);
        }
        return i;
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
        // Comparing as unsigned keeps values above the qint64 maximum from wrapping to negative
        // ones and passing. It needs high to be non-negative, and low needs no test because no
        // caller passes one above zero.
        if (u > static_cast<quint64>(high)) {
            throwOverflow(type, target);
        }
        return static_cast<qint64>(u);
    // No range test is made here: True reaches an unsigned target as -1, which the cast in asType
    // turns into 255 for varByte.
    case varBoolean:
        return i;
    case varSingle:
    case varDouble:
    case varDate:
    case varCurrency: {
        // Rounding comes before the range test and follows the current floating-point mode, by
        // default half to even: 2.5 gives 2 and 3.5 gives 4. For a Smallint, 32767.4 therefore
        // fits while 32767.5 becomes 32768 and overflows.
        const long double r = std::nearbyint(f);
        if (!std::isfinite(r) || !inRange(r, low, high)) {
            throwOverflow(type, target);
        }
        return static_cast<qint64>(r);
    }
    case varOleStr:
    case varString:
    case varUString: {
        qint64 parsed = 0;
        // Trying the integer reading first keeps large whole numbers out of floating point, where
        // digits could be lost. Text such as "2.5" takes the second path and rounds to 2; text
        // that is no number raises a conversion error, not an overflow.
        if (tryStrToInt64(s, parsed)) {
            if (parsed < low || parsed > high) {
                throwOverflow(type, target);
            }
            return parsed;
        }
        long double value = 0;
        if (!tryStrToFloat(s, value)) {
            throwCannotConvert(type, target);
        }
        const long double r = std::nearbyint(value);
        if (!inRange(r, low, high)) {
            throwOverflow(type, target);
        }
        return static_cast<qint64>(r);
    }
    default:
        throwCannotConvert(type, target);
    }
}

// Gathers the fields of the enclosing Variant into the arguments of toIntegerIn, so it works only
// inside the class's member functions. Dates share v_.dbl with doubles. For types that are not
// floating the last branch still computes a scaled value, which means something only for Currency.
#define CBP_VARIANT_INTEGER(target, low, high)                                         \
    toIntegerIn(type_, (type_ == varBoolean ? (v_.boolean ? -1 : 0) : v_.i64), v_.u64, \
                (type_ == varSingle || type_ == varDouble || type_ == varDate          \
                     ? static_cast<long double>(type_ == varSingle ? v_.sgl : v_.dbl)  \
                     : static_cast<long double>(v_.i64) / Currency::kScale),           \
                str_, target, low, high)

// The bounds given to the macro are those of the return type, so the cast loses nothing.
qint16 Variant::toSmallint() const
{
    return static_cast<qint16>(CBP_VARIANT_INTEGER(varSmallint, -32768, 32767));
}

int Variant::toInt() const
{
    return static_cast<int>(CBP_VARIANT_INTEGER(varInteger, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

qint64 Variant::toInt64() const
{
    return CBP_VARIANT_INTEGER(varInt64, std::numeric_limits<qint64>::min(),
                               std::numeric_limits<qint64>::max());
}

long double Variant::toLongDouble() const
{
    switch (type_) {
    case varEmpty:
        return 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
        return static_cast<long double>(v_.i64);
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
        return static_cast<long double>(v_.u64);
    case varSingle:
        return v_.sgl;
    case varDouble:
    case varDate:
        return v_.dbl;
    case varCurrency:
        return Currency::fromScaled(v_.i64).toLongDouble();
    case varBoolean:
        return v_.boolean ? -1 : 0;
    case varOleStr:
    case varString:
    case varUString: {
        long double value = 0;
        if (!tryStrToFloat(str_, value)) {
            throwCannotConvert(type_, varDouble);
        }
        return value;
    }
    default:
        throwCannotConvert(type_, varDouble);
    }
}

double Variant::toDouble() const
{
    // The limit is tested before narrowing, so a value too large for a double raises instead of
    // turning into infinity. An infinity raises as well, but NaN compares false and passes
    // through.
    const long double value = toLongDouble();
    if (std::fabs(value) > std::numeric_limits<double>::max()) {
        throwOverflow(type_, varDouble);
    }
    return static_cast<double>(value);
}

Currency Variant::toCurrency() const
{
    // A Currency is rebuilt from its scaled integer without passing through floating point, so no
    // digit can change.
    switch (type_) {
    case varCurrency:
        return Currency::fromScaled(v_.i64);
    case varEmpty:
        return Currency();
    case varNull:
        throwCannotConvert(type_, varCurrency);
    default:
        break;
    }
    if (isArray() || type_ == varError) {
        throwCannotConvert(type_, varCurrency);
    }
    long double value = 0;
    // Text is parsed here and not through toLongDouble, so that a failure names varCurrency as the
    // target instead of varDouble.
    if (isString()) {
        if (!tryStrToFloat(str_, value)) {
            throwCannotConvert(type_, varCurrency);
        }
    } else {
        value = toLongDouble();
    }
    // A value that Currency refuses is reported as a variant overflow, giving callers the same
    // error as the other conversions. Only the final step is covered by the try.
    try {
        return Currency::fromDouble(value);
    } catch (const EInvalidOp&) {
        throwOverflow(type_, varCurrency);
    }
}

TDateTime Variant::toDate() const
{
    // Text is read as a date or time with the current format settings and never as a day number;
    // numbers take the last line, where the value itself is the date and Empty gives 0.
    if (isString()) {
        TDateTime value = 0;
        if (!parseDateTimeText(str_, value, formatSettings())) {
            throwCannotConvert(type_, varDate);
        }
        return value;
    }
    if (type_ == varNull || type_ == varError || isArray()) {
        throwCannotConvert(type_, varDate);
    }
    // A date read as a date is no conversion: an infinite one stays what it is, for the caller's
    // range check to refuse, rather than overflowing as a narrowing to double would.
    if (type_ == varDate)
        return v_.dbl;
    return toDouble();
}

bool Variant::toBool() const
{
    switch (type_) {
    case varEmpty:
        return false;
    case varBoolean:
        return v_.boolean;
    case varOleStr:
    case varString:
    case varUString: {
        // The words are matched in any case and with blanks around them. Other text must be a
        // number, so "0" is False, "2.5" is True and "yes" raises.
        const QString t = str_.trimmed();
        if (t.compare(u"true", Qt::CaseInsensitive) == 0) {
            return true;
        }
        if (t.compare(u"false", Qt::CaseInsensitive) == 0) {
            return false;
        }
        long double value = 0;
        if (!tryStrToFloat(str_, value)) {
            throwCannotConvert(type_, varBoolean);
        }
        return value != 0;
    }
    default:
        if (!isNumeric() && type_ != varDate) {
            throwCannotConvert(type_, varBoolean);
        }
        return toLongDouble() != 0;
    }
}

// Empty gives an empty string but Null raises; toStringOrEmpty is the variant of this for callers
// that want Null as empty text.
QString Variant::toString() const
{
    switch (type_) {
    case varEmpty:
        return QString();
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
        return QString::number(v_.i64);
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
        return QString::number(v_.u64);
    case varSingle:
        return floatToStr(v_.sgl);
    case varDouble:
        return floatToStr(v_.dbl);
    case varCurrency:
        return Currency::fromScaled(v_.i64).toString();
    case varDate:
        return dateTimeToStr(v_.dbl);
    case varBoolean:
        return v_.boolean ? QStringLiteral("True") : QStringLiteral("False");
    case varOleStr:
    case varString:
    case varUString:
        return str_;
    default:
        throwCannotConvert(type_, varUString);
    }
}

QString Variant::toStringOrEmpty() const
{
    // Only Null is let through; varError and arrays still raise in toString.
    return type_ == varNull ? QString() : toString();
}

Variant Variant::asType(quint16 type) const
{
    // This test precedes all refusals, so an array asked for its own type, or Null for Null, is
    // returned as it is.
    if (type == type_) {
        return *this;
    }
    if (isArray() || (type & varArray) != 0) {
        throwCannotConvert(type_, type);
    }
    // These targets need no readable value: Empty and Null discard whatever was there. They come
    // before the refusal of Null below, so Null can become Empty while Null to an integer raises.
    switch (type) {
    case varEmpty:
        return Variant();
    case varNull:
        return null();
    case varVariant:
        return *this;
    default:
        break;
    }
    if (type_ == varNull || type_ == varError) {
        throwCannotConvert(type_, type);
    }
    switch (type) {
    case varSmallint:
        return fromSmallint(toSmallint());
    case varInteger:
        return Variant(toInt());
    case varInt64:
        return Variant(toInt64());
    // The types from here to varUInt64 have no conversion method of their own and pass their
    // bounds straight to the macro: 200 fits varByte but overflows varShortInt.
    case varShortInt:
        return fromShortInt(static_cast<qint8>(CBP_VARIANT_INTEGER(varShortInt, -128, 127)));
    case varByte:
        return fromByte(static_cast<quint8>(CBP_VARIANT_INTEGER(varByte, 0, 255)));
    case varWord:
        return fromWord(static_cast<quint16>(CBP_VARIANT_INTEGER(varWord, 0, 65535)));
    case varLongWord:
        return fromLongWord(static_cast<quint32>(CBP_VARIANT_INTEGER(varLongWord, 0,
                                                                     4294967295LL)));
    case varUInt64: {
        if (type_ == varUInt64) {
            return *this;
        }
        // The upper bound is the qint64 maximum because the shared path returns that type.
        const qint64 value = CBP_VARIANT_INTEGER(varUInt64, 0, std::numeric_limits<qint64>::max());
        return fromUInt64(static_cast<quint64>(value));
    }
    case varSingle: {
        const long double value = toLongDouble();
        if (std::fabs(value) > std::numeric_limits<float>::max()) {
            throwOverflow(type_, varSingle);
        }
        return fromSingle(static_cast<float>(value));
    }
    case varDouble:
        return Variant(toDouble());
    case varCurrency:
        return Variant(toCurrency());
    case varDate:
        return fromDate(toDate());
    case varBoolean:
        return Variant(toBool());
    case varOleStr:
        return fromOleStr(toString());
    case varString:
        return fromAnsiString(toString());
    case varUString:
        return Variant(toString());
    // A target code that is not handled above raises with a general message, without naming the
    // two types.
    default:
        throw EVariantError(QStringLiteral("Invalid variant type conversion"));
    }
}

#undef CBP_VARIANT_INTEGER

} // namespace rtl
