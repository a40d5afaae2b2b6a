#pragma once

#include <compare>

#include <QString>
#include <QtGlobal>

#include "rtl/export.h"
#include "rtl/formatsettings.h"

namespace rtl {

// Fixed-point money: a 64-bit integer scaled by 10,000 (four decimals), as the runtime's Currency.
class CBP_EXPORT Currency {
public:
    static constexpr qint64 kScale = 10000;

    constexpr Currency() = default;
    static constexpr Currency fromScaled(qint64 scaled)
    {
        Currency c;
        c.scaled_ = scaled;
        return c;
    }
    // Rounds to the nearest 1/10,000, ties to even (the FPU's default, as the runtime does);
    // raises EInvalidOp when the value does not fit.
    static Currency fromDouble(long double value);
    static Currency fromInt(qint64 value);

    constexpr qint64 scaled() const { return scaled_; }
    long double toLongDouble() const { return static_cast<long double>(scaled_) / kScale; }
    double toDouble() const { return static_cast<double>(toLongDouble()); }
    // Shortest text with up to four decimals ("12.5", "-0.0001"), fs.decimalSeparator.
    QString toString(const FormatSettings& fs = formatSettings()) const;

    Currency operator-() const { return fromScaled(-scaled_); }
    Currency operator+(Currency o) const; // overflow raises EInvalidOp
    Currency operator-(Currency o) const;
    Currency operator*(Currency o) const; // rounded to four decimals, ties to even
    Currency operator/(Currency o) const; // division by zero raises EZeroDivide
    Currency& operator+=(Currency o) { return *this = *this + o; }
    Currency& operator-=(Currency o) { return *this = *this - o; }

    friend constexpr bool operator==(Currency, Currency) = default;
    friend constexpr auto operator<=>(Currency a, Currency b) { return a.scaled_ <=> b.scaled_; }

private:
    qint64 scaled_ = 0;
};

} // namespace rtl
