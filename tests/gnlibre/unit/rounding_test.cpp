// Rounding rules of TDtmGnLibre: to a power of ten (single-precision unit), to a multiple
// (double-precision quotient), cent rounding on the thousandths, and rounding through a pattern.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "gnlibre/UGnLibre.h"
#include "rtl/errors.h"
#include "rtl/formatsettings.h"

namespace {

std::string digits(long double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*Lf", decimals, value);
    return buffer;
}

class RoundingTest : public ::testing::Test {
protected:
    void TearDown() override { rtl::formatSettings() = rtl::FormatSettings(); }
    TDtmGnLibre lib;
};

TEST_F(RoundingTest, RedondearFloatRoundsHalfUpToAPowerOfTen)
{
    struct Row {
        long double number;
        qint16 power;
        long double expected;
    };
    const Row rows[] = {
        {2.5L, 0, 3},          {1234.5L, 0, 1235}, {1250, 2, 1300},   {1249, 2, 1200},
        {2.4L, 0, 2},          {-2.7L, 0, -2},     {-2.5L, 0, -2},    {0, 0, 0},
        {1234567, 3, 1235000}, {49999, 5, 0},      {-1250, 2, -1200}, {7, 10, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << double(r.number) << " at " << r.power);
        EXPECT_EQ(lib.RedondearFloat(r.number, r.power), r.expected);
    }
}

TEST_F(RoundingTest, RedondearFloatKeepsTheSinglePrecisionUnit)
{
    // Negative powers are multiples of the inexact single-precision tenth, hundredth...
    struct Row {
        long double number;
        qint16 power;
        const char* expected;
    };
    const Row rows[] = {
        {1.25L, -1, "1.2000000179"}, // the single tenth lies above 0.1: the half rounds down
        {1.005L, -2, "1.0099999774"}, {0.125L, -2, "0.1299999971"},
        {2.5L, -3, "2.5000001187"},   {-1.257L, -2, "-1.2499999721"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << double(r.number) << " at " << r.power);
        EXPECT_EQ(digits(lib.RedondearFloat(r.number, r.power), 10), r.expected);
    }
}

TEST_F(RoundingTest, RedondearValorRoundsToAMultiple)
{
    struct Row {
        long double number;
        qint32 multiple;
        TTipoRedondeo mode;
        long double expected;
    };
    const Row rows[] = {
        {1250, 100, trNormal, 1300},
        {1249.99L, 100, trNormal, 1200},
        {1201, 100, trPorArriba, 1300},
        {1201, 100, trPorAbajo, 1200},
        {1299, 100, trPorAbajo, 1200},
        {1200, 100, trNormal, 1200},
        {1200, 100, trPorArriba, 1200},
        {1200, 100, trPorAbajo, 1200},
        {7.5L, 5, trNormal, 10},
        {7.4L, 5, trNormal, 5},
        // A negative quotient is left as it is.
        {-1201, 100, trPorArriba, -1201},
        {-1250, 100, trNormal, -1250},
        {1250, -100, trNormal, 1250},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << double(r.number) << " by " << r.multiple << " mode " << r.mode);
        // Compared at double precision: an unrounded quotient went through a double.
        EXPECT_DOUBLE_EQ(double(lib.RedondearValor(r.number, r.multiple, r.mode)),
                         double(r.expected));
    }
}

TEST_F(RoundingTest, RedondearValorExaminesTheQuotientAsADouble)
{
    // 12 + 1e-16 survives in extended precision but is 12 in double: nothing to round up.
    EXPECT_EQ(lib.RedondearValor(1200.0L + 1e-14L, 100, trPorArriba), 1200);
    EXPECT_EQ(lib.RedondearValor(1200.0L + 1e-12L, 100, trPorArriba), 1300);
    // An unrounded negative value comes back at the double precision of the quotient.
    const long double negative = -1250.1L;
    const long double back = lib.RedondearValor(negative, 100, trNormal);
    EXPECT_EQ(back, 100.0L * static_cast<long double>(static_cast<double>(negative / 100)));
    EXPECT_NE(back, negative);
}

TEST_F(RoundingTest, RedondearValorByZeroIsAFloatingPointError)
{
    EXPECT_THROW(lib.RedondearValor(1250, 0, trNormal), rtl::EZeroDivide);
    EXPECT_THROW(lib.RedondearValor(0, 0, trNormal), rtl::EInvalidOp);
}

TEST_F(RoundingTest, RedondearVenezDecidesTheCentOnTheThousandths)
{
    struct Row {
        long double number, expected;
    };
    const Row rows[] = {
        {2.3449L, 2.35L},
        {2.3441L, 2.34L},
        {2.3461L, 2.35L},
        {10.9951L, 11},
        {0.0046L, 0.01L},
        {0.0044L, 0},
        {-2.3449L, -2.34L},
        {-2.3461L, -2.35L},
        {2.34L, 2.34L},
        {5, 5},
        {0, 0},
        {-0.0051L, -0.01L},
        {0.9999L, 1},
        {123456.7851L, 123456.79L},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << double(r.number));
        EXPECT_EQ(lib.RedondearVenez(r.number), r.expected);
    }
}

TEST_F(RoundingTest, RedondearVenezScalesTheRemainderInDouble)
{
    // In extended precision the remainder of 0.0145 beyond the cent is 0.45000000000000000004:
    // scaled in extended it would give 4.5000..., rounding to 5 and raising the cent. Held and
    // scaled as a double it is exactly 4.5, which rounds to the even 4: the cent is cut.
    EXPECT_EQ(lib.RedondearVenez(0.0145L), 0.01L);
    EXPECT_EQ(lib.RedondearVenez(0.0245L), 0.02L);
    EXPECT_EQ(lib.RedondearVenez(0.0345L), 0.03L);
}

TEST_F(RoundingTest, FormatearFloatRoundsThroughThePattern)
{
    EXPECT_EQ(lib.FormatearFloat("0", 2.5L), 3);
    EXPECT_EQ(lib.FormatearFloat("0", -2.5L), -3);
    EXPECT_EQ(lib.FormatearFloat("0.00", 1.5L), 1.5L);
    EXPECT_NEAR(double(lib.FormatearFloat("0.0", 2.25L)), 2.3, 1e-15);
    EXPECT_THROW(lib.FormatearFloat("#,##0.00", 1234.5L), rtl::EConvertError);
    EXPECT_THROW(lib.FormatearFloat("0.00 'Bs'", 1.5L), rtl::EConvertError);
    // Both steps follow the locale's decimal separator.
    rtl::formatSettings().decimalSeparator = u',';
    rtl::formatSettings().thousandSeparator = u'.';
    EXPECT_EQ(lib.FormatearFloat("0.00", 1.5L), 1.5L);
}

} // namespace
