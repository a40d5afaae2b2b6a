/*
 * Converts values in both directions between rtl::Variant and the QVariant of the Qt SQL drivers,
 * steered by a field type. toBind and fromDriver are the two directions; for dates held as text
 * they rest on dateTimeText and parseDateTimeText, so the two text forms must be changed together.
 * typeFromDecl gives the field type for a column's declared SQL type. In both directions NULL is
 * settled before the type is looked at. The functions share no state; their regular expressions
 * are built once, on first use.
 */
#include "datacore/sqlvalues.h"

#include <cmath>
#include <cstdio>

#include <QDateTime>
#include <QRegularExpression>

#include "rtl/datetime.h"

namespace datacore::sqlvalues {

QString dateTimeText(TDateTime value)
{
    quint16 y, m, d, h, n, s, ms;
    rtl::decodeDate(value, y, m, d);
    rtl::decodeTime(value, h, n, s, ms);
    char buf[64];
    // A five-digit year makes the text 24 characters long, one more than the fixed layout below
    // holds, so it takes the slower route.
    if (y > 9999) {
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(y),
                      unsigned(m), unsigned(d), unsigned(h), unsigned(n), unsigned(s),
                      unsigned(ms));
        return QString::fromLatin1(buf);
    }
    // Written digit by digit: every bound date passes here, and printf costs more than the bind.
    char16_t out[23];
    // Fills the field from its last digit to its first, which pads with zeros: put(20, 7, 3)
    // writes 7 at 22, then 0 at 21 and 20. Digits beyond the width are dropped.
    auto put = [&out](int at, unsigned v, int digits) {
        for (int i = digits - 1; i >= 0; --i, v /= 10)
            out[at + i] = char16_t(u'0' + v % 10);
    };
    put(0, y, 4);
    out[4] = u'-';
    put(5, m, 2);
    out[7] = u'-';
    put(8, d, 2);
    out[10] = u' ';
    put(11, h, 2);
    out[13] = u':';
    put(14, n, 2);
    out[16] = u':';
    put(17, s, 2);
    out[19] = u'.';
    put(20, ms, 3);
    return QString(reinterpret_cast<const QChar*>(out), 23);
}

namespace {

// The plain form the drivers return ("2024-01-05", "2024-01-05 13:45:10.250"), read without
// the expression below; false sends anything else (blanks, zones, other digits) there.
bool parsePlainDateTime(const QString& text, TDateTime& out)
{
    const qsizetype n = text.size();
    const QChar* p = text.constData();
    const auto digits = [&](qsizetype at, int count, int& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = p[at + i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c - u'0');
        }
        return true;
    };
    int y, m, d, h = 0, mi = 0, sec = 0, ms = 0;
    // The length test must come first: the digit reads and separator tests after it index the text
    // without a bounds check of their own.
    if (n < 10 || !digits(0, 4, y) || p[4] != u'-' || !digits(5, 2, m) || p[7] != u'-' ||
        !digits(8, 2, d))
        return false;
    if (n > 10) {
        // Once anything follows the date, hours and minutes are both required, so lengths 11 to 15
        // are refused.
        if (n < 16 || (p[10] != u' ' && p[10] != u'T') || !digits(11, 2, h) || p[13] != u':' ||
            !digits(14, 2, mi))
            return false;
        if (n > 16) {
            if (n < 19 || p[16] != u':' || !digits(17, 2, sec))
                return false;
            if (n > 19) {
                // Nineteen characters reach the end of the seconds and one more is the separator.
                // "2024-01-05 13:45:10.250" has 23, which leaves 3 fraction digits.
                const qsizetype frac = n - 20;
                if (frac < 1 || frac > 9 || (p[19] != u'.' && p[19] != u','))
                    return false;
                // This pass only proves that the whole fraction is digits. Nine of them at most
                // still fit an int.
                int ignored;
                if (!digits(20, int(frac), ignored))
                    return false;
                // Takes exactly three digits, padding with zeros and cutting the rest: ".5" runs
                // 5, 50, 500, and ".1239" gives 123.
                for (int i = 0; i < 3; ++i)
                    ms = ms * 10 + (i < frac ? p[20 + i].unicode() - u'0' : 0);
            }
        }
    }
    TDateTime date = 0, time = 0;
    if (!rtl::tryEncodeDate(y, m, d, date))
        return false;
    if (n > 10 && !rtl::tryEncodeTime(h, mi, sec, ms, time))
        return false;
    // Before day zero the time is subtracted, because the fraction counts away from zero: day -2
    // at 06:00 is -2.25, not -1.75.
    out = date >= 0 ? date + time : date - time;
    return true;
}

} // namespace

bool parseDateTimeText(const QString& text, TDateTime& out)
{
    // A false result may also mean an impossible date such as 2024-02-30. The expression below
    // matches that text again and tryEncodeDate refuses it a second time. out is written only on
    // success.
    if (parsePlainDateTime(text, out))
        return true;
    // Allows blanks at both ends and a zone suffix. The zone is matched but not read, so the clock
    // fields are kept as written.
    static const QRegularExpression re(QStringLiteral(
        "^\\s*(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?)?"
        "\\s*(Z|[+-]\\d{2}(?::?\\d{2})?)?\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return false;
    TDateTime date = 0, time = 0;
    if (!rtl::tryEncodeDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                            date))
        return false;
    if (m.capturedLength(4) > 0) {
        int ms = 0;
        // Appending "00" before cutting to three characters scales short fractions: "5" becomes
        // "500" and "25" becomes "250". Missing seconds are captured as empty text, which toInt
        // turns into 0.
        if (m.capturedLength(7) > 0)
            ms = QString(m.captured(7) + QStringLiteral("00")).left(3).toInt();
        if (!rtl::tryEncodeTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                                ms, time))
            return false;
    }
    out = date >= 0 ? date + time : date - time;
    return true;
}

// Tests run from the specific to the general and the first match decides, so their order matters:
// SMALLINT and BIGINT must be caught before the test for any name containing INT. size is set only
// for character types; DECIMAL(10,2) leaves it 0.
TFieldType typeFromDecl(const QString& declText, int& size)
{
    size = 0;
    const QString decl = declText.trimmed().toUpper();
    static const QRegularExpression lenRe(QStringLiteral("\\(\\s*(\\d+)"));
    const auto lm = lenRe.match(decl);
    const int len = lm.hasMatch() ? lm.captured(1).toInt() : 0;
    const QString base = decl.section(QLatin1Char('('), 0, 0).trimmed();
    // Covers VARCHAR, NVARCHAR and CHARACTER VARYING. VARCHAR(8) gives ftString with size 8, while
    // VARCHAR without a length has no bound to report and becomes a memo.
    if (base.contains(QLatin1String("CHAR")) &&
        (base.startsWith(QLatin1String("VAR")) || base.startsWith(QLatin1String("NVAR")) ||
         base.contains(QLatin1String("VARYING")))) {
        size = len;
        return len > 0 ? ftString : ftMemo;
    }
    if (base == QLatin1String("CHAR") || base == QLatin1String("NCHAR") ||
        base == QLatin1String("CHARACTER")) {
        size = len > 0 ? len : 1;
        return ftFixedChar;
    }
    if (base.contains(QLatin1String("TEXT")) || base.contains(QLatin1String("CLOB")))
        return ftMemo;
    if (base == QLatin1String("SMALLINT") || base == QLatin1String("INT2"))
        return ftSmallint;
    if (base == QLatin1String("TINYINT"))
        return ftSmallint;
    if (base == QLatin1String("BIGINT") || base == QLatin1String("INT8"))
        return ftLargeint;
    if (base.contains(QLatin1String("INT")))
        return ftInteger;
    if (base.startsWith(QLatin1String("BOOL")) || base == QLatin1String("BIT"))
        return ftBoolean;
    if (base == QLatin1String("DATE"))
        return ftDate;
    if (base == QLatin1String("TIME"))
        return ftTime;
    if (base.startsWith(QLatin1String("DATETIME")) || base.startsWith(QLatin1String("TIMESTAMP")))
        return ftDateTime;
    if (base.contains(QLatin1String("REAL")) || base.contains(QLatin1String("FLOA")) ||
        base.contains(QLatin1String("DOUB")) || base.startsWith(QLatin1String("NUMERIC")) ||
        base.startsWith(QLatin1String("DECIMAL")) || base == QLatin1String("MONEY"))
        return ftFloat;
    if (base.contains(QLatin1String("BLOB")) || base == QLatin1String("BYTEA") ||
        base.contains(QLatin1String("BINARY")) || base == QLatin1String("IMAGE"))
        return ftBlob;
    // A column without a declared type, such as an expression in SQLite, stays unknown, and
    // fromDriver then goes by the value itself.
    if (base.isEmpty())
        return ftUnknown;
    return ftString;
}

QVariant toBind(const rtl::Variant& value, TFieldType type, Dialect dialect)
{
    if (value.isEmptyOrNull())
        return QVariant();
    // A declared type takes precedence; only an unknown one is replaced by a type derived from the
    // value.
    TFieldType t = type;
    if (t == ftUnknown) {
        switch (value.baseType()) {
        case rtl::varDate:
            t = ftDateTime;
            break;
        case rtl::varBoolean:
            t = ftBoolean;
            break;
        case rtl::varSingle:
        case rtl::varDouble:
        case rtl::varCurrency:
            t = ftFloat;
            break;
        // varLongWord is unsigned and can exceed the range of int, so it goes with the 64-bit
        // types.
        case rtl::varInt64:
        case rtl::varUInt64:
        case rtl::varLongWord:
            t = ftLargeint;
            break;
        case rtl::varSmallint:
        case rtl::varInteger:
        case rtl::varShortInt:
        case rtl::varByte:
        case rtl::varWord:
            t = ftInteger;
            break;
        // varString is bound as bytes, unlike the other text kinds, which fall to the default and
        // are bound as text.
        case rtl::varString:
            t = ftBlob;
            break;
        default:
            t = ftString;
            break;
        }
    }
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftShortint:
    case ftByte:
    case ftAutoInc:
        return QVariant(value.toInt());
    case ftLongWord:
    case ftLargeint:
        return QVariant(static_cast<qlonglong>(value.toInt64()));
    case ftBoolean:
        // SQLite has no boolean storage class, so it gets the integers 1 and 0.
        return dialect == Dialect::SQLite ? QVariant(value.toBool() ? 1 : 0)
                                          : QVariant(value.toBool());
    case ftFloat:
    case ftSingle:
    case ftCurrency:
    case ftBCD:
        return QVariant(value.toDouble());
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: {
        const TDateTime dt = value.toDate();
        if (dialect == Dialect::ODBC)
            return QVariant(rtl::toQDateTime(dt));
        return QVariant(dateTimeText(dt));
    }
    case ftBlob:
    case ftGraphic:
        // Latin-1 maps each character up to 255 to one byte. fromDriver decodes blobs the same
        // way, so the bytes survive the round trip; UTF-8 would change those above 127.
        return QVariant(value.toString().toLatin1());
    default: {
        // An empty text is a value, not NULL (Qt SQL binds a null QString as NULL).
        const QString text = value.toString();
        return QVariant(text.isNull() ? QStringLiteral("") : text);
    }
    }
}

rtl::Variant fromDriver(const QVariant& value, TFieldType type)
{
    using rtl::Variant;
    if (!value.isValid() || value.isNull())
        return Variant::null();
    switch (type) {
    case ftSmallint:
        return Variant::fromSmallint(static_cast<qint16>(value.toInt()));
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftShortint:
    case ftByte:
        return Variant(value.toInt());
    case ftLongWord:
    case ftLargeint:
        return Variant(static_cast<qint64>(value.toLongLong()));
    case ftBoolean:
        // A boolean may arrive as text, and only "t", "1" and "true" in any letter case count as
        // true.
        if (value.typeId() == QMetaType::QString)
            return Variant(value.toString() == QLatin1String("t") ||
                           value.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) ==
                               0 ||
                           value.toString() == QLatin1String("1"));
        return Variant(value.toBool());
    case ftFloat:
    case ftSingle:
    case ftBCD:
        return Variant(value.toDouble());
    case ftCurrency:
        return Variant(rtl::Currency::fromDouble(value.toDouble()));
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: {
        TDateTime dt = 0;
        // The driver's own value type decides how the date is read; numbers are taken as day
        // counts already in TDateTime form.
        switch (value.typeId()) {
        case QMetaType::QDateTime:
            dt = rtl::fromQDateTime(value.toDateTime());
            break;
        case QMetaType::QDate:
            dt = rtl::fromQDate(value.toDate());
            break;
        case QMetaType::QTime: {
            const QTime t = value.toTime();
            dt = t.msecsSinceStartOfDay() / rtl::kMsecsPerDay;
            break;
        }
        case QMetaType::Double:
        case QMetaType::Int:
        case QMetaType::LongLong:
            dt = value.toDouble();
            break;
        default: {
            const QString s = value.toString();
            // Text that is no date is tried as a time alone, "13:45" or "13:45:10.5". If that
            // fails too, the original text is returned as a string, so the caller can receive a
            // non-date from a date column.
            if (!parseDateTimeText(s, dt)) {
                static const QRegularExpression
                    timeOnly(QStringLiteral("^(\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,3}))?)?$"));
                const auto m = timeOnly.match(s.trimmed());
                if (!m.hasMatch() ||
                    !rtl::tryEncodeTime(m.captured(1).toInt(), m.captured(2).toInt(),
                                        m.captured(3).toInt(),
                                        QString(m.captured(4) + "00").left(3).toInt(), dt))
                    return Variant(s);
            }
        }
        }
        if (type == ftDate)
            dt = std::floor(dt);
        return Variant::fromDate(dt);
    }
    case ftBlob:
    case ftGraphic:
        return Variant::fromAnsiString(QString::fromLatin1(value.toByteArray()));
    case ftUnknown:
        return Variant::fromQVariant(value);
    // Bytes in a text column are decoded as UTF-8, in contrast to the Latin-1 of the blob case.
    default:
        if (value.typeId() == QMetaType::QByteArray)
            return Variant(QString::fromUtf8(value.toByteArray()));
        return Variant(value.toString());
    }
}

} // namespace datacore::sqlvalues
