// Currency: the scaled 64-bit value, rounding from floating values, arithmetic at the 64-bit
// limits with its overflow and division errors, and the text form.

#include <gtest/gtest.h>

#include <limits>

#include "rtl/currency.h"
#include "rtl/errors.h"

namespace {

using rtl::Currency;

// The scaled integer counts ten-thousandths, so these limits stand for 922337203685477.5807 and
// -922337203685477.5808.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// Builds a value straight from its scaled integer with no floating-point step, so 15000 is exactly
// 1.5 and the limits can be reached one unit at a time.
Currency c(qint64 scaled)
{
    return Currency::fromScaled(scaled);
}

TEST(Currency, FromDoubleRoundsTiesToEven)
{
    struct Row {
        // A double near 9.2e14 moves in steps of 0.125, too coarse to tell .5807 from .5808, so
        // the two limit rows rely on a long double wider than that.
        long double value;
        qint64 scaled;
    };
    const Row rows[] = {
        {0, 0},
        {1, 10000},
        {-1, -10000},
        {12.3456L, 123456},
        {0.00005L, 0},
        {0.00015L, 2},
        {0.00025L, 2},
        {-0.00015L, -2},
        {0.000049L, 0},
        {0.1, 1000}, // the double 0.1 is a hair above 0.1
        {922337203685477.5807L, kMax},
        {-922337203685477.5808L, kMin},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Currency::fromDouble(r.value).scaled(), r.scaled) << static_cast<double>(r.value);
    }
}

TEST(Currency, OutOfRangeRaisesInvalidOp)
{
    // The positive side ends one ten-thousandth earlier than the negative side: this magnitude is
    // refused here but accepted with a minus sign in the table above.
    EXPECT_THROW(Currency::fromDouble(922337203685477.5808L), rtl::EInvalidOp);
    EXPECT_THROW(Currency::fromDouble(1e30L), rtl::EInvalidOp);
    EXPECT_THROW(Currency::fromDouble(std::numeric_limits<long double>::quiet_NaN()),
                 rtl::EInvalidOp);
    // Scaling gives 9223372036854780000, which is above kMax; one whole unit less gives
    // 9223372036854770000, which fits.
    EXPECT_THROW(Currency::fromInt(922337203685478LL), rtl::EInvalidOp);
    EXPECT_EQ(Currency::fromInt(922337203685477LL).scaled(), 9223372036854770000LL);
    EXPECT_EQ(Currency::fromInt(-922337203685477LL).scaled(), -9223372036854770000LL);
    try {
        Currency::fromDouble(1e30L);
    } catch (const rtl::EInvalidOp& e) {
        EXPECT_EQ(e.message(), "Invalid floating point operation");
    }
}

TEST(Currency, ArithmeticAtTheLimits)
{
    EXPECT_EQ((c(kMax - 1) + c(1)).scaled(), kMax);
    EXPECT_EQ((c(kMin + 1) - c(1)).scaled(), kMin);
    EXPECT_THROW(c(kMax) + c(1), rtl::EInvalidOp);
    EXPECT_THROW(c(kMin) - c(1), rtl::EInvalidOp);
    EXPECT_THROW(c(kMax) * c(20000), rtl::EInvalidOp);  // times 2
    // The raw product of the scaled values is about 9.2e22 and does not fit 64 bits, yet the
    // result does. Overflow therefore has to be judged after dividing by 10000.
    EXPECT_EQ((c(kMax) * c(10000)).scaled(), kMax);     // times 1
    EXPECT_THROW(c(kMin) / c(-10000), rtl::EInvalidOp); // minus the most negative
    Currency sum = c(5);
    sum += c(7);
    sum -= c(2);
    EXPECT_EQ(sum.scaled(), 10);
    EXPECT_EQ((-c(kMax)).scaled(), -kMax);
}

TEST(Currency, MultiplyAndDivideRoundTiesToEven)
{
    struct Row {
        // All four are scaled: product is a * b / 10000 and quotient is a * 10000 / b. For 15000
        // and 25000 that gives 37500 and 6000.
        qint64 a, b, product, quotient;
    };
    const Row rows[] = {
        // 1.5 * 2.5 = 3.75; 1.5 / 2.5 = 0.6
        {15000, 25000, 37500, 6000},
        // 0.0001 * 0.5 = 0.00005 -> 0 (even); 0.0001 / 0.5 = 0.0002
        {1, 5000, 0, 2},
        // 0.0003 * 0.5 = 0.00015 -> 0.0002 (even); 0.0003 / 0.5 = 0.0006
        {3, 5000, 2, 6},
        // 1 * 3 = 3; 1 / 3 = 0.3333
        {10000, 30000, 30000, 3333},
        // -2 * 3 = -6; -2 / 3 = -0.6667
        {-20000, 30000, -60000, -6667},
        {-20000, -30000, 60000, 6667},
    };
    for (const Row& r : rows) {
        EXPECT_EQ((c(r.a) * c(r.b)).scaled(), r.product) << r.a << " * " << r.b;
        EXPECT_EQ((c(r.a) / c(r.b)).scaled(), r.quotient) << r.a << " / " << r.b;
    }
    // The quotients in the table contain no exact tie, so these two add them: 1.5 units goes up to
    // 2 and 0.5 goes down to 0.
    EXPECT_EQ((c(3) / c(20000)).scaled(), 2); // 0.0003 / 2 = 0.00015 -> 0.0002
    EXPECT_EQ((c(1) / c(20000)).scaled(), 0); // 0.0001 / 2 = 0.00005 -> 0
}

TEST(Currency, DivisionByZero)
{
    try {
        // A default-constructed Currency is the zero divisor. The error type differs from the
        // EInvalidOp raised for overflow.
        c(10000) / Currency();
        FAIL() << "no error";
    } catch (const rtl::EZeroDivide& e) {
        EXPECT_EQ(e.message(), "Division by zero");
    }
}

TEST(Currency, TextAndComparison)
{
    struct Row {
        qint64 scaled;
        const char* text;
    };
    // Trailing zeros are dropped, and the sign survives when the whole part is 0. The kMin row
    // matters because its magnitude has no positive qint64, so negating it before printing would
    // overflow.
    const Row rows[] = {
        {0, "0"},
        {125000, "12.5"},
        {-1, "-0.0001"},
        {10000, "1"},
        {123456, "12.3456"},
        {-123400, "-12.34"},
        {kMax, "922337203685477.5807"},
        {kMin, "-922337203685477.5808"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(c(r.scaled).toString().toStdString(), r.text);
    }
    rtl::FormatSettings fs;
    fs.decimalSeparator = u',';
    EXPECT_EQ(c(125000).toString(fs), "12,5");
    EXPECT_TRUE(c(1) < c(2));
    EXPECT_TRUE(c(-1) < c(0));
    EXPECT_EQ(c(5), c(5));
    EXPECT_EQ(c(125000).toDouble(), 12.5);
}

} // namespace
