/*
 * Expands a printf-like pattern against a list of Variants. One Formatter serves one call: run()
 * copies literal text and, at a percent sign, hands over to specifier(), which reads index, width
 * and precision through number() and leaves the value to convert(). They share the scan position,
 * passed by reference, and the argument cursor nextArg_, so the order of reads decides which
 * argument goes where. Errors throw, and the partial output is lost.
 */
#include "rtl/format.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "rtl/errors.h"

namespace rtl {
namespace {

// Booleans are kept out, so %d, %x and '*' reject them although they are ordinal.
bool isIntegerKind(const Variant& v)
{
    return v.isOrdinal() && v.type() != varBoolean;
}

// Digits of |v| rounded half away from zero at the given number of decimals. The value is
// first taken to 18 significant digits, as the runtime's float-to-decimal step does.
QString fixedText(long double v, int decimals, QChar decimalSeparator)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    const bool negative = std::signbit(v);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17Le", std::fabs(v));
    // buf: d.ddddddddddddddddde[+-]XX
    QByteArray sig;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.')
            sig += *p;
    const int exponent = std::atoi(p + 1);
    // Digits to keep: the integer digits plus the decimals.
    const qsizetype keep = exponent + 1 + decimals;
    QByteArray digits; // the value times 10^decimals, as an integer
    // With keep below zero the value is under a tenth of the last place shown, so nothing can
    // round up and digits stays empty. With keep at zero only the rounding digit counts: 0.05 at
    // one decimal has exponent -2, sig[0] is '5', so digits becomes "1", is padded to "01" and
    // prints as 0.1.
    if (keep >= 0) {
        digits = sig.left(keep);
        if (digits.size() < keep)
            digits.append(keep - digits.size(), '0');
        if (keep < sig.size() && sig[keep] >= '5') {
            // The carry runs left through nines and may add a digit: 9.96 at one decimal keeps
            // "99", turns it into "00" and then "100", printed as 10.0.
            qsizetype i = digits.size() - 1;
            for (; i >= 0 && digits[i] == '9'; --i)
                digits[i] = '0';
            if (i >= 0)
                digits[i] = static_cast<char>(digits[i] + 1);
            else
                digits.prepend('1');
        }
    }
    if (digits.size() <= decimals)
        digits.prepend(QByteArray(decimals + 1 - digits.size(), '0'));
    QString text = QString::fromLatin1(digits.left(digits.size() - decimals));
    if (decimals > 0)
        text += decimalSeparator + QString::fromLatin1(digits.right(decimals));
    // A value that rounds to zero prints without a sign.
    if (negative && digits.count('0') != digits.size())
        text.prepend(u'-');
    return text;
}

// Holds references to the caller's pattern, arguments and settings, so an instance must not
// outlive the call that creates it.
class Formatter {
public:
    Formatter(const QString& fmt, const QList<Variant>& args, const FormatSettings& fs)
        : fmt_(fmt), args_(args), fs_(fs)
    {
    }

    QString run()
    {
        QString out;
        const qsizetype n = fmt_.size();
        qsizetype i = 0;
        while (i < n) {
            const QChar c = fmt_[i++];
            if (c != u'%') {
                out += c;
                continue;
            }
            if (i < n && fmt_[i] == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            out += specifier(i);
        }
        return out;
    }

private:
    const QString& fmt_;
    const QList<Variant>& args_;
    const FormatSettings& fs_;
    // Moves on with each argument taken, '*' included. An index sets it and later specifiers go on
    // from there: "%1:s %s" prints arguments 1 and 2, counted from 0.
    qsizetype nextArg_ = 0;

    [[noreturn]] void invalid() const
    {
        throw EConvertError(QStringLiteral("Format '") + fmt_ +
                            QStringLiteral("' invalid or incompatible with argument"));
    }

    const Variant& takeArg()
    {
        if (nextArg_ >= args_.size())
            throw EConvertError(QStringLiteral("No argument for format '") + fmt_ + u'\'');
        return args_.at(nextArg_++);
    }

    // A number written in the specifier, or '*' for one taken from the arguments.
    std::optional<int> number(qsizetype& i)
    {
        if (i < fmt_.size() && fmt_[i] == u'*') {
            ++i;
            const Variant& arg = takeArg();
            if (!isIntegerKind(arg))
                invalid();
            return static_cast<int>(arg.toInt64());
        }
        const qsizetype start = i;
        qint64 value = 0;
        while (i < fmt_.size() && fmt_[i] >= u'0' && fmt_[i] <= u'9') {
            value = value * 10 + (fmt_[i].unicode() - u'0');
            // Tested at each digit, so value stays far from overflow however long the number is.
            if (value > 1000000)
                invalid();
            ++i;
        }
        if (i == start)
            return std::nullopt;
        return static_cast<int>(value);
    }

    QString specifier(qsizetype& i)
    {
        bool left = false;
        // The first number is an index or a width, and only a following ':' tells which. "%0:-8s"
        // reads 0 as the index, then the minus and width 8; "%8s" keeps the 8 as its width and
        // skips the second read.
        std::optional<int> width = number(i);
        if (width && i < fmt_.size() && fmt_[i] == u':') {
            if (*width < 0)
                invalid();
            nextArg_ = *width;
            width.reset();
            ++i;
        }
        if (!width) {
            if (i < fmt_.size() && fmt_[i] == u'-') {
                left = true;
                ++i;
            }
            width = number(i);
        }
        std::optional<int> precision;
        if (i < fmt_.size() && fmt_[i] == u'.') {
            ++i;
            // A dot without digits means precision 0, unlike no dot at all: "%.f" drops the
            // decimals, "%f" shows two.
            precision = number(i).value_or(0);
        }
        if (i >= fmt_.size())
            invalid();
        const char16_t type = fmt_[i++].toUpper().unicode();
        QString text = convert(type, precision);
        // A negative width from '*' pads nothing and does not switch to left alignment.
        const int w = width.value_or(0);
        if (w > text.size())
            text = left ? text.leftJustified(w, u' ') : text.rightJustified(w, u' ');
        return text;
    }

    QString convert(char16_t type, std::optional<int> precision)
    {
        switch (type) {
        case u'S': {
            const Variant& arg = takeArg();
            if (arg.isArray() || !arg.isString())
                invalid();
            QString s = arg.toString();
            if (precision && *precision >= 0 && *precision < s.size())
                s.truncate(*precision);
            return s;
        }
        case u'D':
        case u'X': {
            const Variant& arg = takeArg();
            if (!isIntegerKind(arg))
                invalid();
            return integerText(arg, type == u'X', precision.value_or(0));
        }
        case u'F': {
            const Variant& arg = takeArg();
            if (arg.isArray() || !arg.isNumeric())
                invalid();
            const int decimals = precision ? *precision : 2;
            if (decimals < 0)
                invalid();
            return fixedText(arg.toLongDouble(), decimals, fs_.decimalSeparator);
        }
        default:
            invalid();
        }
    }

    static QString integerText(const Variant& arg, bool hex, int minDigits)
    {
        bool negative = false;
        QString digits;
        if (arg.baseType() == varUInt64) {
            // Values above the signed 64-bit maximum do not fit the result of toInt64(), so they
            // go through decimal text.
            const quint64 u = arg.toString().toULongLong();
            digits = QString::number(u, hex ? 16 : 10);
        } else {
            const qint64 value = arg.toInt64();
            if (hex) {
                // Two's complement in the argument's own width, as the runtime prints it.
                const quint64 bits = arg.baseType() == varInt64
                                         ? static_cast<quint64>(value)
                                         : static_cast<quint64>(static_cast<quint32>(value));
                // For example, -1 prints as FFFFFFFFFFFFFFFF from a varInt64 argument and as
                // FFFFFFFF otherwise.
                digits = QString::number(bits, 16);
            } else {
                negative = value < 0;
                // Negating in unsigned arithmetic keeps -9223372036854775808 defined, since its
                // magnitude has no qint64 form.
                digits = negative ? QString::number(0 - static_cast<quint64>(value))
                                  : QString::number(value);
            }
        }
        if (hex)
            digits = digits.toUpper();
        // The zeros go in before the sign, so -7 under "%.3d" gives -007.
        if (digits.size() < minDigits)
            digits = digits.rightJustified(minDigits, u'0');
        return negative ? u'-' + digits : digits;
    }
};

} // namespace

QString format(const QString& fmt, const QList<Variant>& args, const FormatSettings& fs)
{
    return Formatter(fmt, args, fs).run();
}

QString format(const QString& fmt, std::initializer_list<Variant> args, const FormatSettings& fs)
{
    return format(fmt, QList<Variant>(args), fs);
}

} // namespace rtl
