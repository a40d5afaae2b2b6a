// Text to number conversions (floats, currency, integers with hexadecimal and ranges) and the
// integer rounding helpers, with the runtime's error texts.

#include <gtest/gtest.h>

#include <limits>

#include "rtl/convert.h"
#include "rtl/errors.h"

namespace {

// Pins down which texts the conversions accept, what value they give and how they fail. The tests
// are mostly tables run through both forms of a conversion: the try form must return false and
// leave its output alone, the other must raise. messageOf() runs a call and returns the
// exception's class and message as one string, so a single comparison checks both. The last two
// tests do the same for rounding and truncation to 64 bits.
std::string messageOf(const std::function<void()>& f)
{
    // The general handler stands last, so an error of an unexpected class comes back as "other:"
    // and fails the comparison even when its text is right.
    try {
        f();
    } catch (const rtl::EConvertError& e) {
        return "EConvertError: " + e.message().toStdString();
    } catch (const rtl::EInvalidOp& e) {
        return "EInvalidOp: " + e.message().toStdString();
    } catch (const rtl::Exception& e) {
        return "other: " + e.message().toStdString();
    }
    return "no error";
}

TEST(StrToFloat, AcceptedTexts)
{
    struct Row {
        const char* text;
        long double expected;
    };
    // Blanks and tabs are allowed on both sides, and digits may be missing on one side of the
    // point. 1e-5000 is too small for a long double and gives 0, not an error.
    const Row rows[] = {
        {"0", 0},          {"12", 12},     {"-12.5", -12.5L},  {"+3.25", 3.25L},
        {"  7.5  ", 7.5L}, {"\t7\t", 7},   {".5", 0.5L},       {"5.", 5},
        {"1e3", 1000},     {"1E+3", 1000}, {"2.5e-2", 0.025L}, {"-1.5E10", -1.5e10L},
        {"00012", 12},     {"1e-5000", 0},
    };
    for (const Row& r : rows) {
        // A starting value that no row expects, so a conversion that returns true without storing
        // a result is caught.
        long double out = -99;
        EXPECT_TRUE(rtl::tryStrToFloat(r.text, out)) << r.text;
        EXPECT_EQ(out, r.expected) << r.text;
        EXPECT_EQ(rtl::strToFloat(r.text), r.expected) << r.text;
    }
}

TEST(StrToFloat, RejectedTexts)
{
    // Thousand separators, hexadecimal and the names inf and nan are refused. So is 1e99999:
    // overflow is an error, while underflow in the table above is not.
    const char* rows[] = {"",    " ", "abc", "1,5",  "1,234.5", "1.2.3",   "1e",  "e5",  "--1",
                          "1 2", ".", "+",   "0x10", "$10",     "1e99999", "inf", "nan", "12a"};
    for (const char* text : rows) {
        long double out = 42;
        EXPECT_FALSE(rtl::tryStrToFloat(text, out)) << text;
        EXPECT_EQ(out, 42) << text; // untouched
        // The message quotes the text as it was given, blanks included; an empty text leaves two
        // quotes with nothing between them.
        EXPECT_EQ(messageOf([&] { rtl::strToFloat(text); }),
                  std::string("EConvertError: '") + text + "' is not a valid floating point value");
    }
}

TEST(StrToFloat, UsesTheDecimalSeparator)
{
    rtl::FormatSettings fs;
    fs.decimalSeparator = u',';
    fs.thousandSeparator = u'.';
    EXPECT_EQ(rtl::strToFloat("1,5", fs), 1.5L);
    EXPECT_EQ(rtl::strToFloat("-0,25e1", fs), -2.5L);
    long double out = 0;
    // With a comma as decimal separator the point no longer is one. Setting it as thousand
    // separator does not make it acceptable in input either, as the next line shows.
    EXPECT_FALSE(rtl::tryStrToFloat("1.5", out, fs));
    EXPECT_FALSE(rtl::tryStrToFloat("1.234,5", out, fs));
}

TEST(StrToCurr, ExactToFourDecimals)
{
    // scaled() is the amount in ten-thousandths, so 12.3456 gives 123456.
    EXPECT_EQ(rtl::strToCurr("12.3456").scaled(), 123456);
    EXPECT_EQ(rtl::strToCurr("-0.0001").scaled(), -1);
    EXPECT_EQ(rtl::strToCurr("0.00005").scaled(), 0); // tie to even
    // 0.00015 is 1.5 units, a tie that goes to the even 2, just as the 0.5 units above go to 0.
    EXPECT_EQ(rtl::strToCurr("0.00015").scaled(), 2);
    // The largest amount needs all 63 value bits, more than the 53 a double carries, so a detour
    // through double would miss it.
    EXPECT_EQ(rtl::strToCurr("922337203685477.5807").scaled(), std::numeric_limits<qint64>::max());
    // 1e20 is a valid number, but its 1e24 units do not fit in 64 bits. The error is the same as
    // for a text that is no number.
    EXPECT_EQ(messageOf([] { rtl::strToCurr("1e20"); }),
              "EConvertError: '1e20' is not a valid floating point value");
    EXPECT_EQ(messageOf([] { rtl::strToCurr("x"); }),
              "EConvertError: 'x' is not a valid floating point value");
}

TEST(StrToInt, AcceptedTexts)
{
    struct Row {
        const char* text;
        qint64 expected;
    };
    // Leading zeros do not mean octal: 007 is 7. A sign goes before the hexadecimal prefix, so
    // -$10 is -16.
    const Row rows[] = {
        {"0", 0},
        {"42", 42},
        {"-42", -42},
        {"+42", 42},
        {"  42", 42},
        {"007", 7},
        {"$1F", 31},
        {"0x1f", 31},
        {"0X1F", 31},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648LL},
        {"$7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1}, // hexadecimal fills the 32 bits
        {"$80000000", -2147483648LL},
    };
    for (const Row& r : rows) {
        int out = -99;
        EXPECT_TRUE(rtl::tryStrToInt(r.text, out)) << r.text;
        EXPECT_EQ(out, r.expected) << r.text;
        EXPECT_EQ(rtl::strToInt(r.text), r.expected) << r.text;
    }
}

TEST(StrToInt, RejectedTexts)
{
    // Blanks may lead but not trail, unlike in the float conversions. Decimal 2147483648 is out of
    // range although $80000000 is accepted, and $100000000 needs a 33rd bit.
    const char* rows[] = {"",
                          " ",
                          "-",
                          "$",
                          "0x",
                          "12 ",
                          "1.5",
                          "1e3",
                          "abc",
                          "2147483648",
                          "-2147483649",
                          "$100000000",
                          "99999999999999999999",
                          "1,000",
                          "--1",
                          "$G"};
    for (const char* text : rows) {
        int out = 5;
        EXPECT_FALSE(rtl::tryStrToInt(text, out)) << text;
        EXPECT_EQ(out, 5) << text;
        EXPECT_EQ(messageOf([&] { rtl::strToInt(text); }),
                  std::string("EConvertError: '") + text + "' is not a valid integer value");
    }
}

TEST(StrToInt64, Range)
{
    EXPECT_EQ(rtl::strToInt64("9223372036854775807"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(rtl::strToInt64("-9223372036854775808"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(rtl::strToInt64("2147483648"), 2147483648LL);
    EXPECT_EQ(rtl::strToInt64("$FFFFFFFFFFFFFFFF"), -1);
    // Here 32 set bits stay positive; strToInt gives -1 for the same text. Only sixteen F digits
    // reach the sign bit.
    EXPECT_EQ(rtl::strToInt64("$FFFFFFFF"), 4294967295LL);
    // One variable goes through all three failures, so the check for 3 afterwards covers each of
    // them.
    qint64 out = 3;
    EXPECT_FALSE(rtl::tryStrToInt64("9223372036854775808", out));
    EXPECT_FALSE(rtl::tryStrToInt64("-9223372036854775809", out));
    EXPECT_FALSE(rtl::tryStrToInt64("$10000000000000000", out));
    EXPECT_EQ(out, 3);
    EXPECT_EQ(messageOf([] { rtl::strToInt64("x1"); }),
              "EConvertError: 'x1' is not a valid integer value");
}

TEST(RoundAndTrunc, HalfToEvenAndTowardZero)
{
    struct Row {
        long double value;
        qint64 rounded;
        qint64 truncated;
    };
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; anything off the tie goes to
    // the nearest, as 2.5001 to 3. Truncation drops the fraction on both sides of zero: -2.7
    // rounds to -3 but truncates to -2. The last row, -2^63, is still in range.
    const Row rows[] = {
        {0.5L, 0, 0},
        {1.5L, 2, 1},
        {2.5L, 2, 2},
        {3.5L, 4, 3},
        {-0.5L, 0, 0},
        {-1.5L, -2, -1},
        {-2.5L, -2, -2},
        {2.4999L, 2, 2},
        {2.5001L, 3, 2},
        {-2.7L, -3, -2},
        {0, 0, 0},
        {1e18L, 1000000000000000000LL, 1000000000000000000LL},
        // 0.45 held as a double and multiplied by 10 is exactly 4.5: even 4.
        {static_cast<long double>(0.45 * 10.0), 4, 4},
        {-9223372036854775808.0L, std::numeric_limits<qint64>::min(),
         std::numeric_limits<qint64>::min()},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(rtl::roundHalfEven(r.value), r.rounded) << static_cast<double>(r.value);
        EXPECT_EQ(rtl::truncToInt64(r.value), r.truncated) << static_cast<double>(r.value);
    }
}

TEST(RoundAndTrunc, OutOfRangeRaises)
{
    // The range is lopsided: 2^63 is already too large, while on the negative side the value tried
    // lies 2048 below -2^63. NaN compares false with any bound, so a plain range test written as
    // two "outside" comparisons would let it through.
    const long double rows[] = {9223372036854775808.0L, -9223372036854777856.0L, 1e30L,
                                std::numeric_limits<long double>::infinity(),
                                std::numeric_limits<long double>::quiet_NaN()};
    for (long double v : rows) {
        EXPECT_EQ(messageOf([&] { rtl::roundHalfEven(v); }),
                  "EInvalidOp: Invalid floating point operation");
        EXPECT_EQ(messageOf([&] { rtl::truncToInt64(v); }),
                  "EInvalidOp: Invalid floating point operation");
    }
    // Just under 2^63 truncates but rounds up out of range.
    EXPECT_EQ(rtl::truncToInt64(9223372036854775807.5L), std::numeric_limits<qint64>::max());
    // The value lies halfway between 2^63 - 1, which is odd, and 2^63, which is even; the tie goes
    // to the even one, and that no longer fits.
    EXPECT_EQ(messageOf([] { rtl::roundHalfEven(9223372036854775807.5L); }),
              "EInvalidOp: Invalid floating point operation");
}

} // namespace
