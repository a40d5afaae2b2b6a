/*
 * Implements fixed-point arithmetic on the scaled 64-bit integer, with 128-bit intermediates so
 * that a result can be tested before it is narrowed. The operators and fromInt pass through
 * checked, which raises EInvalidOp when the result does not fit; fromDouble makes its own test in
 * floating point.
 */
#include "rtl/currency.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "rtl/errors.h"

namespace rtl {

namespace {

__extension__ using Int128 = __int128;

[[noreturn]] void invalidOp()
{
    throw EInvalidOp(QStringLiteral("Invalid floating point operation"));
}

// Nearest integer of num / den (den > 0), ties to even.
Int128 divRoundEven(Int128 num, Int128 den)
{
    Int128 q = num / den;
    Int128 r = num % den;
    if (r < 0) {
        r = -r;
    }
    // Doubling the remainder finds the half without fractions: 25 / 10 stays at 2, 35 / 10 goes
    // from 3 to 4. The step's sign comes from num because q may be 0, as in -7 / 10, which gives
    // -1.
    const Int128 twice = r * 2;
    if (twice > den || (twice == den && (q % 2) != 0)) {
        q += (num < 0) ? -1 : 1;
    }
    return q;
}

Currency checked(Int128 scaled)
{
    if (scaled > std::numeric_limits<qint64>::max() ||
        scaled < std::numeric_limits<qint64>::min()) {
        invalidOp();
    }
    return Currency::fromScaled(static_cast<qint64>(scaled));
}

} // namespace

Currency Currency::fromDouble(long double value)
{
    if (!std::isfinite(value)) {
        invalidOp();
    }
    // The FPU's default rounding (to nearest, ties to even) applied to the extended product.
    const long double scaled = std::nearbyint(value * kScale);
    if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L)) {
        invalidOp();
    }
    return fromScaled(static_cast<qint64>(scaled));
}

Currency Currency::fromInt(qint64 value)
{
    return checked(static_cast<Int128>(value) * kScale);
}

QString Currency::toString(const FormatSettings& fs) const
{
    const bool negative = scaled_ < 0;
    // Unsigned so that the most negative value has a magnitude.
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(scaled_)
                                       : static_cast<quint64>(scaled_);
    QString text = QString::number(magnitude / kScale);
    quint64 fraction = magnitude % kScale;
    if (fraction != 0) {
        // Padding keeps the leading zeros: a scaled value of 10500 has fraction 500, which becomes
        // '0500' and then '05', giving 1.05.
        QString digits = QString::number(fraction).rightJustified(4, u'0');
        while (digits.endsWith(u'0')) {
            digits.chop(1);
        }
        text += fs.decimalSeparator + digits;
    }
    return negative ? u'-' + text : text;
}

Currency Currency::operator+(Currency o) const
{
    return checked(static_cast<Int128>(scaled_) + o.scaled_);
}

Currency Currency::operator-(Currency o) const
{
    return checked(static_cast<Int128>(scaled_) - o.scaled_);
}

Currency Currency::operator*(Currency o) const
{
    // The raw product carries the scale twice, so one is divided out: 15000 * 22500 = 337500000
    // becomes 33750, that is 1.5 * 2.25 = 3.375.
    return checked(divRoundEven(static_cast<Int128>(scaled_) * o.scaled_, kScale));
}

Currency Currency::operator/(Currency o) const
{
    if (o.scaled_ == 0) {
        throw EZeroDivide(QStringLiteral("Division by zero"));
    }
    Int128 num = static_cast<Int128>(scaled_) * kScale;
    Int128 den = o.scaled_;
    // divRoundEven needs a positive divisor, so the sign moves to the numerator.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    return checked(divRoundEven(num, den));
}

} // namespace rtl
