// Number patterns (formatFloat) and the general form (floatToStr): the documented sample table,
// rounding on decimal digits, grouping, exponents, sections, literals and other separators.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rtl/formatfloat.h"

namespace {

// Checks the text that numbers are turned into, comparing whole output strings for pairs of
// pattern and value. Most tests hand a table to expectRows, which calls formatFloat row by row and
// names the failing pattern and value; the others call formatFloat or floatToStr directly. Values
// are long double because several cases depend on which side of a decimal tie the binary value
// lies. An empty pattern selects the general form, so general-form cases can use the same table
// helper. Separators travel in a FormatSettings argument, so the tests do not affect one another.
struct Row {
    const char* pattern;
    long double value;
    const char* expected;
};

// Callers that pass no settings get default-constructed ones, so their expected texts count on '.'
// for decimals and ',' for grouping. A mismatch does not stop the loop, and the remaining rows
// still run.
void expectRows(const std::vector<Row>& rows, const rtl::FormatSettings& fs = rtl::FormatSettings())
{
    for (const Row& r : rows) {
        EXPECT_EQ(rtl::formatFloat(QString::fromUtf8(r.pattern), r.value, fs).toStdString(),
                  r.expected)
            << "pattern '" << r.pattern << "' value " << static_cast<double>(r.value);
    }
}

TEST(FormatFloat, DocumentedSampleTable)
{
    struct Sample {
        const char* pattern;
        const char* out[4]; // 1234, -1234, 0.5, 0
    };
    // In "#.##" a zero gives empty text, since no placeholder forces a digit and the point goes
    // too. "#,##0.00;;Zero" has an empty second section, so -1234 falls back to the first section
    // with a minus. With "E-" a sign appears for negative exponents alone: 1234 gives 1.234E3 and
    // 0.5 gives 5E-1.
    const Sample samples[] = {
        {"", {"1234", "-1234", "0.5", "0"}},
        {"0", {"1234", "-1234", "1", "0"}},
        {"0.00", {"1234.00", "-1234.00", "0.50", "0.00"}},
        {"#.##", {"1234", "-1234", ".5", ""}},
        {"#,##0.00", {"1,234.00", "-1,234.00", "0.50", "0.00"}},
        {"#,##0.00;(#,##0.00)", {"1,234.00", "(1,234.00)", "0.50", "0.00"}},
        {"#,##0.00;;Zero", {"1,234.00", "-1,234.00", "0.50", "Zero"}},
        {"0.000E+00", {"1.234E+03", "-1.234E+03", "5.000E-01", "0.000E+00"}},
        {"#.###E-0", {"1.234E3", "-1.234E3", "5E-1", "0E0"}},
    };
    // The order must match the columns of Sample::out, because one index selects both the value
    // and its expected text.
    const long double values[4] = {1234, -1234, 0.5, 0};
    for (const Sample& s : samples) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(rtl::formatFloat(QString::fromUtf8(s.pattern), values[i]).toStdString(),
                      s.out[i])
                << "pattern '" << s.pattern << "' value " << static_cast<double>(values[i]);
        }
    }
}

// Ties are decided on decimal digits, not on the binary value. The double 2.675 is
// 2.67499999999999982 in 18 digits and goes down to 2.67, while 2.675L is on the tie and goes up
// to 2.68. The rows with L need a long double that is more precise than double; otherwise both
// spellings would hold the same value.
TEST(FormatFloat, RoundsHalfAwayFromZeroOnDecimalDigits)
{
    // Rounding may add an integer digit, so grouping has to follow it: 999999.5 becomes 1000000
    // first and then 1,000,000.
    expectRows({
        {"0", 0.5L, "1"},
        {"0", 1.5L, "2"},
        {"0", 2.5L, "3"},
        {"0", -2.5L, "-3"},
        {"0.0", 0.25L, "0.3"},
        {"0.0", -0.25L, "-0.3"},
        {"0.00", 0.125L, "0.13"},
        // The extended constants round up; the nearest doubles lie below the tie.
        {"0.00", 1.005L, "1.01"},
        {"0.00", 2.675L, "2.68"},
        {"0.00", static_cast<long double>(1.005), "1.00"},
        {"0.00", static_cast<long double>(2.675), "2.67"},
        // 0.1 + 0.2 as doubles is 0.30000000000000004: still 0.30.
        {"0.00", static_cast<long double>(0.1 + 0.2), "0.30"},
        {"0.000", 9.9995L, "10.000"},
        {"0", 999.5L, "1000"},
        {"#,##0", 999999.5L, "1,000,000"},
        {"0.00", 0.004L, "0.00"},
        {"0.00", 0.005L, "0.01"},
    });
}

// The section is chosen from the rounded number. -0.001 with two decimals is zero and loses its
// parentheses, while -0.005 rounds to -0.01 and still uses the negative section.
TEST(FormatFloat, NegativeRoundingToZero)
{
    // Shown as zero (no minus), by the zero section when the pattern has one.
    expectRows({
        {"0.00", -0.001L, "0.00"},
        {"0.00;(0.00)", -0.001L, "0.00"},
        {"0.00;(0.00);Nada", -0.001L, "Nada"},
        {"0.00;(0.00)", -0.005L, "(0.01)"},
        {"0", -0.4L, "0"},
    });
}

TEST(FormatFloat, ThousandsAndLargeNumbers)
{
    // A comma between integer placeholders turns on grouping for the whole number, so "#,#" still
    // groups by three. Forced zeros are grouped too: 5 in "0,000" gives 0,005. In the fallback to
    // the general form the pattern's decimals and grouping are dropped.
    expectRows({
        {"#,##0", 0, "0"},
        {"#,##0", 12, "12"},
        {"#,##0", 123, "123"},
        {"#,##0", 1234, "1,234"},
        {"#,##0", 123456, "123,456"},
        {"#,##0", 1234567, "1,234,567"},
        {"#,##0", -1234567, "-1,234,567"},
        {"#,##0.00", 1234567890123.45L, "1,234,567,890,123.45"},
        {"#,##0", 123456789012345678.0L, "123,456,789,012,345,678"},
        {"0,000", 5, "0,005"},
        {"#,#", 1234567, "1,234,567"},
        {"0", 1e17L, "100000000000000000"},
        {"0", 123456789012345678.0L, "123456789012345678"},
        // More than 18 integer digits: the general form.
        {"0", 1e19L, "1E19"},
        {"#,##0.00", -1.5e20L, "-1.5E20"},
    });
}

TEST(FormatFloat, ExponentForms)
{
    // The integer placeholders set how many digits stand before the point: "00.0E+00" takes 12.3
    // from 123456, which leaves exponent 4. Exponent zeros are a minimum width, so 1e300 still
    // shows all three digits. When 9.999 rounds to 10.00 the mantissa is scaled back to 1.00 and
    // the exponent goes up by one.
    expectRows({
        {"0.00E+00", 123456, "1.23E+05"},
        {"0.00E+00", 0.000123456L, "1.23E-04"},
        {"0.00E-00", 123456, "1.23E05"},
        {"0.00e+0", 123456, "1.23e+5"},
        {"0.00e-0", 0.000123456L, "1.23e-4"},
        {"0.00E+0000", 123456, "1.23E+0005"},
        {"0.00E+00000", 123456, "1.23E+00050"}, // a fifth 0 is literal text
        {"0.00E+", 123456, "1.23E+5"},
        {"00.0E+00", 123456, "12.3E+04"},
        {"0.00E+00", 9.999L, "1.00E+01"},
        {"0E+0", 5, "5E+0"},
        {"0.##E+00", 1.5L, "1.5E+00"},
        {"0.00E+00", -0.5L, "-5.00E-01"},
        {"0.00E+00", 1e300L, "1.00E+300"},
    });
}

TEST(FormatFloat, SectionsAndLiterals)
{
    // Digits beyond the placeholders go in front of the first one, so 123456 in "00-00" gives
    // 1234-56. A minus supplied for a missing negative section precedes the literals, as in
    // -$1,234.50; a section of its own gets no minus. Quoted text may hold ';' without splitting
    // sections. An empty first section selects the general form for negative values too, even when
    // a second section exists.
    expectRows({
        {"'Valor: '0.00", 5, "Valor: 5.00"},
        {"\"Valor: \"0.00", 5, "Valor: 5.00"},
        {"0.00' %'", 12.5L, "12.50 %"},
        {"'#0.;'0", 7, "#0.;7"},
        {"0;'menos '0", -3, "menos 3"},
        {"0;'menos '0;'cero'", 0, "cero"},
        {"0;;'cero'", -3, "-3"},
        {"0;", -3, "-3"},
        {"0.00;;", 0, "0.00"},
        {";;", 5, "5"}, // an empty positive section: the general form
        {";'neg'", -2.5L, "-2.5"},
        {"'$'#,##0.00;'$'(#,##0.00)", -1234.5L, "$(1,234.50)"},
        {"'$'#,##0.00", -1234.5L, "-$1,234.50"},
        {"00-00", 1234, "12-34"},
        {"00-00", 123456, "1234-56"},
        {"0.0.0", 1.25L, "1.25"}, // later points are ignored
        {"#", 0, ""},
        {"#", 3, "3"},
        {"#.00", 0.5L, ".50"},
        {".00", 12.5L, "12.50"},
        {"0.#0", 1.5L, "1.50"},
        {"0.0#", 1.5L, "1.5"},
        {"0.0#", 1.567L, "1.57"},
        {"000", 7, "007"},
        {"#0", 0, "0"},
        {"0#", 0, "00"}, // every placeholder from the first 0 on is shown
    });
}

TEST(FormatFloat, OtherSeparators)
{
    rtl::FormatSettings fs;
    fs.decimalSeparator = u',';
    fs.thousandSeparator = u'.';
    // The pattern still writes '.' and ','; the output uses the settings' characters.
    expectRows(
        {
            {"#,##0.00", 1234567.891L, "1.234.567,89"},
            {"0.00", 0.5L, "0,50"},
            {"0.00E+00", 1234, "1,23E+03"},
            {"", 2.5L, "2,5"},
        },
        fs);
}

// The pattern plays no part for these values: no decimals are added, and just negative infinity
// carries a sign.
TEST(FormatFloat, NonFiniteValues)
{
    EXPECT_EQ(rtl::formatFloat("0.00", std::numeric_limits<long double>::quiet_NaN()), "NAN");
    EXPECT_EQ(rtl::formatFloat("0.00", std::numeric_limits<long double>::infinity()), "INF");
    EXPECT_EQ(rtl::formatFloat("0.00", -std::numeric_limits<long double>::infinity()), "-INF");
}

TEST(FloatToStr, GeneralForm)
{
    // At most 15 significant digits are kept and trailing zeros dropped. Plain notation runs from
    // 0.00001 to below 1e15; outside that range an exponent appears without plus sign or padding.
    // 1234567890123456 has 16 digits, so it rounds to 1.23456789012346E15.
    expectRows({
        {"", 0, "0"},
        {"", 1, "1"},
        {"", -1.5L, "-1.5"},
        {"", 0.1L, "0.1"},
        {"", static_cast<long double>(0.1), "0.1"},
        {"", static_cast<long double>(0.1 + 0.2), "0.3"},
        {"", 1.0L / 3, "0.333333333333333"},
        {"", 2.0L / 3, "0.666666666666667"},
        {"", 123456789012345.0L, "123456789012345"},
        {"", 999999999999999.0L, "999999999999999"},
        {"", 1e15L, "1E15"},
        {"", 1234567890123456.0L, "1.23456789012346E15"},
        {"", 1.2345e20L, "1.2345E20"},
        {"", -1e20L, "-1E20"},
        {"", 0.0001L, "0.0001"},
        {"", 0.00001L, "0.00001"},
        {"", 0.000012345L, "0.000012345"},
        {"", 0.000001L, "1E-6"},
        {"", 1.5e-7L, "1.5E-7"},
        {"", 1e-300L, "1E-300"},
        {"", 100, "100"},
        {"", 1234.5678L, "1234.5678"},
    });
    rtl::FormatSettings fs;
    fs.decimalSeparator = u',';
    EXPECT_EQ(rtl::floatToStr(1.25L, fs), "1,25");
    EXPECT_EQ(rtl::floatToStr(1.25e-9L, fs), "1,25E-9");
}

// The general form rounds the 18-digit decimal to 15 digits, as the patterns do. Each value sits
// just below a halfway point in binary but on it in 18 digits, so rounding the binary value
// directly would give the other last digit.
TEST(FloatToStr, RoundsFromTheSameDecimalAsThePatterns)
{
    struct Case {
        long double value;
        const char* general;
        const char* pattern; // a pattern with the same digits, or null
    };
    // Example: 999999999999999.4999 is 999999999999999.500 in 18 digits, so the 15-digit result
    // rounds up to 1E15, while 999999999999999.4 stays below the tie. 9.999999999999995e-6 carries
    // to 0.00001 and so moves from exponent to plain notation.
    const Case cases[] = {
        {-893252.1544895555L, "-893252.154489556", "0.000000000"},
        {123456.7890123455L, "123456.789012346", "0.#########"},
        {0.5000000000000005L, "0.500000000000001", "0.###############"},
        {-4.999999999999995L, "-5", "0.#"},
        {-0.0001234567890123455L, "-0.000123456789012346", "0.##################"},
        // Rounding up carries into a new digit, which can change the form.
        {999999999999999.4999L, "1E15", nullptr},
        {99999999999999.95L, "100000000000000", "0.#"},
        {9.999999999999995e-6L, "0.00001", "0.####################"},
        {-1.234567890123975e-8L, "-1.23456789012398E-8", nullptr},
        {1.234567890123995e-8L, "1.234567890124E-8", nullptr},
        {-6.543210987654325e18L, "-6.54321098765433E18", nullptr},
        {-7.777777777777775e25L, "-7.77777777777778E25", nullptr},
        // Not on a halfway point in 18 digits: unchanged.
        {2.675L, "2.675", "0.000"},
        {1.0000000000000005L, "1", "0.#"},
        {999999999999999.4L, "999999999999999", "0"},
        {static_cast<long double>(-893252.1544895555), "-893252.154489556", "0.000000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rtl::floatToStr(c.value).toStdString(), c.general)
            << static_cast<double>(c.value);
        // The empty pattern and floatToStr must give the same text for the same value.
        EXPECT_EQ(rtl::formatFloat("", c.value).toStdString(), c.general);
        // Rows whose result has an exponent carry null here, and the pattern check is skipped for
        // them.
        if (c.pattern) {
            EXPECT_EQ(rtl::formatFloat(QString::fromUtf8(c.pattern), c.value).toStdString(),
                      c.general)
                << "pattern '" << c.pattern << "'";
        }
    }
}

} // namespace
