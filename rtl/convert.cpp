/*
 * Converts text to floating point, currency and integer values, and long doubles to 64-bit
 * integers. Float text is first checked and rewritten by floatSyntax before strtold sees it, and
 * strToCurr takes the same route before scaling. Integer text of both widths goes through
 * parseInteger, which takes the limits as arguments. The try functions return false on failure and
 * leave the output untouched; their throwing partners call them and raise EConvertError with the
 * original text.
 */
#include "rtl/convert.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "rtl/errors.h"

namespace rtl {

namespace {

bool isBlank(QChar c)
{
    return c.unicode() <= u' ';
}

QString trimBlanks(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text[from])) {
        ++from;
    }
    while (to > from && isBlank(text[to - 1])) {
        --to;
    }
    return text.mid(from, to - from);
}

// Text in the runtime's float syntax ([sign] digits [sep digits] [E [sign] digits]) rewritten
// for the C library; empty when the syntax does not hold.
QByteArray floatSyntax(const QString& text, QChar decimalSeparator)
{
    const QString t = trimBlanks(text);
    QByteArray out;
    qsizetype i = 0;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        out += char(t[i].unicode());
        ++i;
    }
    int mantissaDigits = 0;
    // isDigit also accepts digits of other scripts, so the bound of 128 keeps the text handed to
    // the C library in ASCII.
    while (i < t.size() && t[i].isDigit() && t[i].unicode() < 128) {
        out += char(t[i++].unicode());
        ++mantissaDigits;
    }
    if (i < t.size() && t[i] == decimalSeparator) {
        // The output has a point whatever the separator was: with a comma as separator '1,5'
        // becomes '1.5', while '1.5' stops the scan and is refused at the end.
        out += '.';
        ++i;
        while (i < t.size() && t[i].unicode() >= u'0' && t[i].unicode() <= u'9') {
            out += char(t[i++].unicode());
            ++mantissaDigits;
        }
    }
    // One digit on either side of the separator is enough, so '5.' and '.5' pass but a lone sign
    // or separator does not.
    if (mantissaDigits == 0) {
        return {};
    }
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        out += 'e';
        ++i;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
            out += char(t[i++].unicode());
        }
        int expDigits = 0;
        while (i < t.size() && t[i].unicode() >= u'0' && t[i].unicode() <= u'9') {
            out += char(t[i++].unicode());
            ++expDigits;
        }
        if (expDigits == 0) {
            return {};
        }
    }
    return i == t.size() ? out : QByteArray();
}

[[noreturn]] void invalidFloat(const QString& text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

[[noreturn]] void invalidInteger(const QString& text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

// Parses into a magnitude of at most `limit`; hexadecimal may use the full unsigned width
// (so '$FFFFFFFF' is -1 as a 32-bit integer, as the runtime reads it).
bool parseInteger(const QString& text, quint64 hexLimit, qint64 minValue, qint64 maxValue,
                  qint64& out)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ') {
        ++i; // the runtime skips leading blanks only
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0' &&
               (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Rejects empty text, a lone sign and a bare prefix such as '$' or '0x', which would otherwise
    // come out as zero.
    if (i == text.size()) {
        return false;
    }
    const quint64 base = hex ? 16 : 10;
    // A negative decimal may reach one more than maxValue in magnitude, so that '-2147483648' fits
    // in 32 bits.
    const quint64 limit = hex ? hexLimit
                              : (negative ? static_cast<quint64>(maxValue) + 1
                                          : static_cast<quint64>(maxValue));
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        quint64 digit;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (hex && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (hex && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            return false;
        }
        // Tested before multiplying, so magnitude cannot wrap. With limit 2147483647, magnitude
        // 214748364 and digit 8, the bound is 2147483639 / 10 = 214748363 and the digit is
        // refused; digit 7 gives a bound of 214748364 and passes.
        if (magnitude > (limit - digit) / base) {
            return false;
        }
        magnitude = magnitude * base + digit;
    }
    qint64 value;
    if (hex) {
        // Reinterpret within the target width, then apply the sign.
        if (hexLimit == 0xFFFFFFFFull) {
            value = static_cast<qint32>(static_cast<quint32>(magnitude));
        } else {
            value = static_cast<qint64>(magnitude);
        }
        // '-$FFFFFFFF' first reads as -1 and then becomes 1. Negating as unsigned avoids signed
        // overflow on the lowest value, and narrowing again keeps a 32-bit result in range, so
        // '-$80000000' stays -2147483648.
        if (negative) {
            value = static_cast<qint64>(0 - static_cast<quint64>(value));
            if (hexLimit == 0xFFFFFFFFull) {
                value = static_cast<qint32>(static_cast<quint32>(value));
            }
        }
    } else {
        value = negative ? static_cast<qint64>(0 - magnitude) : static_cast<qint64>(magnitude);
    }
    if (value < minValue || value > maxValue) {
        return false;
    }
    out = value;
    return true;
}

bool inInt64Range(long double value)
{
    // The upper bound is exclusive because 2^63 itself does not fit in qint64. NaN fails the
    // comparison and so counts as out of range.
    return value >= -9223372036854775808.0L && value < 9223372036854775808.0L;
}

[[noreturn]] void invalidOp()
{
    throw EInvalidOp(QStringLiteral("Invalid floating point operation"));
}

} // namespace

bool tryStrToFloat(const QString& text, long double& out, const FormatSettings& fs)
{
    const QByteArray syntax = floatSyntax(text, fs.decimalSeparator);
    if (syntax.isEmpty()) {
        return false;
    }
    char* end = nullptr;
    const long double value = std::strtold(syntax.constData(), &end);
    // strtold must consume the whole syntax; a number too large for long double comes back as
    // infinity and is refused too.
    if (end != syntax.constData() + syntax.size() || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

long double strToFloat(const QString& text, const FormatSettings& fs)
{
    long double value = 0;
    if (!tryStrToFloat(text, value, fs)) {
        invalidFloat(text);
    }
    return value;
}

Currency strToCurr(const QString& text, const FormatSettings& fs)
{
    long double value = 0;
    if (!tryStrToFloat(text, value, fs)) {
        invalidFloat(text);
    }
    // A number can be valid as a float yet too large once scaled; the caller then gets the same
    // EConvertError as for bad text, not EInvalidOp.
    try {
        return Currency::fromDouble(value);
    } catch (const EInvalidOp&) {
        invalidFloat(text);
    }
}

bool tryStrToInt(const QString& text, int& out)
{
    qint64 value = 0;
    if (!parseInteger(text, 0xFFFFFFFFull, std::numeric_limits<int>::min(),
                      std::numeric_limits<int>::max(), value)) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

int strToInt(const QString& text)
{
    int value = 0;
    if (!tryStrToInt(text, value)) {
        invalidInteger(text);
    }
    return value;
}

bool tryStrToInt64(const QString& text, qint64& out)
{
    return parseInteger(text, std::numeric_limits<quint64>::max(),
                        std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
                        out);
}

qint64 strToInt64(const QString& text)
{
    qint64 value = 0;
    if (!tryStrToInt64(text, value)) {
        invalidInteger(text);
    }
    return value;
}

// 2.5 gives 2 and 3.5 gives 4. The range test must come before the cast, since converting an
// out-of-range float to an integer is undefined.
qint64 roundHalfEven(long double value)
{
    // nearbyint uses the default rounding mode: to nearest, ties to even.
    const long double rounded = std::nearbyint(value);
    if (!inInt64Range(rounded)) {
        invalidOp();
    }
    return static_cast<qint64>(rounded);
}

qint64 truncToInt64(long double value)
{
    const long double truncated = std::trunc(value);
    if (!inInt64Range(truncated)) {
        invalidOp();
    }
    return static_cast<qint64>(truncated);
}

} // namespace rtl
