// Formatters and tests of TDtmGnLibre: numbers with a separator and fixed decimals, patterns,
// fixed-width strings, dates, Spanish month names, and whether a variant is a number or a date.
#include <gtest/gtest.h>

#include "gnlibre/UGnLibre.h"
#include "rtl/errors.h"
#include "rtl/formatsettings.h"

namespace {

// The separators live in settings shared by the process. TearDown restores the defaults even after
// a failed check, so a test that switches to commas can't affect the next one.
class FormattingTest : public ::testing::Test {
protected:
    void TearDown() override { rtl::formatSettings() = rtl::FormatSettings(); }
    static void useCommaDecimals()
    {
        rtl::formatSettings().decimalSeparator = u',';
        rtl::formatSettings().thousandSeparator = u'.';
    }
    TDtmGnLibre lib;
};

// The number is rounded at the requested decimals before it is split, which is why 2.999 with two
// decimals becomes 300 hundredths and prints 3.00. Decimals are padded with zeros on the left, so
// 1234.05 without a separator gives 123405. The separator is written even when no decimals follow,
// as in "3,".
TEST_F(FormattingTest, FormatearNumero)
{
    struct Row {
        long double number;
        const char* separator;
        qint16 decimals;
        const char* expected;
    };
    const Row rows[] = {
        {1234.25L, ",", 2, "1234,25"},
        {1234, ".", 2, "1234.00"},
        {1234.05L, "", 2, "123405"},
        {2.75L, ",", 2, "2,75"},
        {1234.125L, ".", 2, "1234.13"},
        {0.5L, ".", 1, "0.5"},
        {7.0625L, " y ", 4, "7 y 0625"},
        // One minus sign before the whole number; none when everything rounds to zero.
        {-1234.25L, ",", 2, "-1234,25"},
        {-0.05L, ".", 2, "-0.05"},
        {-0.001L, ".", 2, "0.00"},
        // Decimals that round up to a whole unit carry into the integer part.
        {2.999L, ".", 2, "3.00"},
        {-9.9999L, ",", 3, "-10,000"},
        {0.9996L, "", 3, "1000"},
        // No decimals (or a negative count): the whole number rounded half away from zero.
        {2.5L, ",", 0, "3,"},
        {2.4L, ",", 0, "2,"},
        {-2.5L, ".", 0, "-3."},
        {2.5L, ",", -1, "3,"},
        {0.4L, "", 0, "0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.expected);
        EXPECT_EQ(lib.FormatearNumero(r.number, QString::fromUtf8(r.separator), r.decimals),
                  QLatin1String(r.expected));
    }
}

TEST_F(FormattingTest, FormatearNumeroScalesWithASinglePrecisionPower)
{
    // 10^11 is 99999997952 in single precision, so eleven decimals of 0.5 read 0.49999998976.
    EXPECT_EQ(lib.FormatearNumero(0.5L, ".", 11), QStringLiteral("0.49999998976"));
    // Ten is the last count that scales exactly: 10^10 is 2^10 * 9765625, and that odd factor
    // still fits the 24 bits of a single-precision number. 5^11 doesn't.
    EXPECT_EQ(lib.FormatearNumero(0.5L, ".", 10), QStringLiteral("0.5000000000"));
}

// Text is converted when it is a valid number; "12abc" and Null take the default instead of
// raising an error. The default goes through the same pattern, so 1234.5 still gets its thousands
// separator.
TEST_F(FormattingTest, FormatFloatDefFallsBackToTheDefault)
{
    EXPECT_EQ(lib.FormatFloatDef("0.00", rtl::Variant(12.5), 7.25L), QStringLiteral("12.50"));
    EXPECT_EQ(lib.FormatFloatDef("0.00", rtl::Variant("3.5"), 7.25L), QStringLiteral("3.50"));
    EXPECT_EQ(lib.FormatFloatDef("0.00", rtl::Variant("12abc"), 7.25L), QStringLiteral("7.25"));
    EXPECT_EQ(lib.FormatFloatDef("#,##0.00", rtl::Variant::null(), 1234.5L),
              QStringLiteral("1,234.50"));
}

TEST_F(FormattingTest, FStFormatearFlotanteAlwaysWritesAPeriod)
{
    EXPECT_EQ(lib.FStFormatearFlotante(1234.5L), QStringLiteral("1234.5"));
    EXPECT_EQ(lib.FStFormatearFlotante(-0.25L), QStringLiteral("-0.25"));
    EXPECT_EQ(lib.FStFormatearFlotante(42), QStringLiteral("42"));
    // The same values must print unchanged after the switch, which shows the output doesn't follow
    // the decimal separator in force.
    useCommaDecimals();
    EXPECT_EQ(lib.FStFormatearFlotante(1234.5L), QStringLiteral("1234.5"));
    EXPECT_EQ(lib.FStFormatearFlotante(-0.25L), QStringLiteral("-0.25"));
}

TEST_F(FormattingTest, CorregirLongitud)
{
    struct Row {
        qint16 length;
        const char* text;
        char cut, fill, justify;
        const char* expected;
    };
    const Row rows[] = {
        {5, "ABC", 'D', '0', 'D', "00ABC"},
        {5, "ABC", 'D', '0', 'I', "ABC00"},
        {4, "ABCDEF", 'D', ' ', 'D', "ABCD"},
        {4, "ABCDEF", 'I', ' ', 'D', "CDEF"},
        {5, "ABC", 'D', '0', 'X', ""},
        {5, "ABC", 'D', '0', 'd', ""},
        {4, "ABCDEF", 'i', ' ', 'D', ""},
        {3, "ABC", 'X', ' ', 'X', "ABC"}, // the right length needs no letter
        {3, "", 'D', '*', 'I', "***"},
        {0, "ABC", 'D', ' ', 'D', ""},
        {-1, "ABC", 'D', ' ', 'D', ""},
        {-1, "", 'D', ' ', 'D', ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.text << " to " << r.length);
        EXPECT_EQ(lib.CorregirLongitud(r.length, QLatin1String(r.text), QLatin1Char(r.cut),
                                       QLatin1Char(r.fill), QLatin1Char(r.justify)),
                  QLatin1String(r.expected));
    }
}

// The whole pattern is lowered before it is applied, so upper-case patterns work but quoted text
// changes too. A single D prints the day without a leading zero, hence "fecha 5".
TEST_F(FormattingTest, FormatearFechaLowersThePattern)
{
    const TDateTime d = rtl::encodeDate(2024, 3, 5) + rtl::encodeTime(15, 30, 0, 0);
    EXPECT_EQ(lib.FormatearFecha(d, "DD/MM/YYYY"), QStringLiteral("05/03/2024"));
    EXPECT_EQ(lib.FormatearFecha(d, "yyyymmdd"), QStringLiteral("20240305"));
    // Minutes are written NN, which keeps them distinct from MM for the month.
    EXPECT_EQ(lib.FormatearFecha(d, "HH:NN"), QStringLiteral("15:30"));
    // Literal text and the am/pm marker come out in lower case.
    EXPECT_EQ(lib.FormatearFecha(d, "'FECHA' D"), QStringLiteral("fecha 5"));
    EXPECT_EQ(lib.FormatearFecha(d, "H:NN AM/PM"), QStringLiteral("3:30 pm"));
}

// Only an upper-case C asks for the full name; the other letters tried here, lower-case c among
// them, give the three-letter form.
TEST_F(FormattingTest, NombreMes)
{
    const char* const full[] = {"ENERO",      "FEBRERO", "MARZO",     "ABRIL",
                                "MAYO",       "JUNIO",   "JULIO",     "AGOSTO",
                                "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    const char* const brief[] = {"ENE", "FEB", "MAR", "ABR", "MAY", "JUN",
                                 "JUL", "AGO", "SEP", "OCT", "NOV", "DIC"};
    for (qint16 month = 1; month <= 12; ++month) {
        SCOPED_TRACE(month);
        EXPECT_EQ(lib.NombreMes(month, u'C'), QLatin1String(full[month - 1]));
        EXPECT_EQ(lib.NombreMes(month, u'A'), QLatin1String(brief[month - 1]));
        EXPECT_EQ(lib.NombreMes(month, u'c'), QLatin1String(brief[month - 1]));
    }
    // Months outside 1 to 12 give an empty string, not an error. The comparison accepts a null or
    // an empty QString, since Qt treats them as equal.
    for (qint16 month : {0, 13, -1}) {
        EXPECT_EQ(lib.NombreMes(month, u'C'), QString());
        EXPECT_EQ(lib.NombreMes(month, u'A'), QString());
    }
}

// Plain numbers pass as dates and dates as numbers, because a date is a count of days. Text is
// stricter: "12.5" is only a number and "05/03/2024" only a date. "31/02/2024" fails although its
// shape is right, so the day must exist. Null is neither.
TEST_F(FormattingTest, EsNumeroAndEsFecha)
{
    struct Row {
        rtl::Variant value;
        bool number, date;
    };
    const Row rows[] = {
        {rtl::Variant(42), true, true},
        {rtl::Variant(12.5), true, true},
        {rtl::Variant("12.5"), true, false},
        {rtl::Variant("12abc"), false, false},
        {rtl::Variant::null(), false, false},
        {rtl::Variant::fromDate(rtl::encodeDate(2024, 3, 5)), true, true},
        {rtl::Variant("05/03/2024"), false, true},
        {rtl::Variant("31/02/2024"), false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value.toStringOrEmpty().toStdString());
        EXPECT_EQ(lib.EsNumero(r.value), r.number);
        EXPECT_EQ(lib.EsFecha(r.value), r.date);
    }
    EXPECT_TRUE(lib.EsNumero(rtl::Variant(true)));
}

// Text is read with the separators in force, so the same string can change its answer: "12.5" is a
// number under the defaults but not once the period separates thousands.
TEST_F(FormattingTest, EsNumeroFollowsTheLocaleSeparator)
{
    EXPECT_FALSE(lib.EsNumero(rtl::Variant("12,5")));
    useCommaDecimals();
    EXPECT_TRUE(lib.EsNumero(rtl::Variant("12,5")));
    EXPECT_FALSE(lib.EsNumero(rtl::Variant("12.5")));
}

} // namespace
