// Format with variant arguments: %s %d %.Nd %x %f %.Nf %%, widths, '-', index and '*',
// rounding of %f, and the errors for wrong argument kinds and missing arguments.
#include <gtest/gtest.h>

#include <limits>

#include <QList>
#include <QString>

#include "rtl/errors.h"
#include "rtl/format.h"
#include "rtl/formatsettings.h"
#include "rtl/variant.h"

namespace {

using rtl::Variant;

// One format call. The success table fills all three fields; the error tables leave expected null,
// because their message is built from fmt instead.
struct Row {
    const char* fmt;
    // The C++ type of each literal decides the kind of variant and so which specifiers accept it:
    // 3 is an integer, 1.5 a real and "12" a string.
    QList<Variant> args;
    const char* expected;
};

// Rounding works on the value the double really holds. 0.125 is exact, so %.2f sees a true tie and
// gives 0.13, where ties-to-even, the rule Currency uses for its own arithmetic, would give 0.12.
TEST(Format, Table)
{
    // Precision is applied before width: %5.3d turns 7 into 007 and then pads it to five places.
    // An index also moves the position for what follows, so in "%1:s %s" the second specifier
    // takes argument 2. A '*' consumes an argument ahead of the value, so {5, 42} means width 5
    // and value 42. A Smallint of -1 prints eight hex digits, as 32-bit integers do, and a qint64
    // prints sixteen. Surplus arguments are ignored.
    const Row rows[] = {
        // Strings
        {"%s%s_%s%s", {"C:/out/", "lote", "001", ".txt"}, "C:/out/lote_001.txt"},
        {"[%s]", {""}, "[]"},
        {"%6s|", {"ab"}, "    ab|"},
        {"%-6s|", {"ab"}, "ab    |"},
        {"%2s", {"abcdef"}, "abcdef"}, // a width never cuts
        {"%.3s", {"abcdef"}, "abc"},
        {"%5.2s|", {"abcdef"}, "   ab|"},
        {"%s", {Variant::fromOleStr("ole")}, "ole"},
        {"%s", {Variant::fromAnsiString("ansi")}, "ansi"},
        {"%S", {"upper"}, "upper"},
        {"%s", {QStringLiteral("añoñ")}, "añoñ"},
        // Integers
        {"%d", {0}, "0"},
        {"%d", {-42}, "-42"},
        {"%.3d", {7}, "007"},
        {"%.3d", {1234}, "1234"},
        {"%.3d", {-5}, "-005"},
        {"%5d|", {42}, "   42|"},
        {"%-5d|", {42}, "42   |"},
        {"%5.3d|", {7}, "  007|"},
        {"%D", {3}, "3"},
        {"%d", {std::numeric_limits<qint64>::max()}, "9223372036854775807"},
        {"%d", {std::numeric_limits<qint64>::min()}, "-9223372036854775808"},
        {"%d", {Variant::fromUInt64(std::numeric_limits<quint64>::max())}, "18446744073709551615"},
        {"%d", {Variant::fromByte(200)}, "200"},
        {"%d", {Variant::fromSmallint(-300)}, "-300"},
        {"%d", {Variant::fromShortInt(-8)}, "-8"},
        {"%d", {Variant::fromWord(65535)}, "65535"},
        {"%d", {Variant::fromLongWord(4000000000u)}, "4000000000"},
        // Hexadecimal, upper case, two's complement in the argument's width
        {"%x", {255}, "FF"},
        {"%X", {255}, "FF"},
        {"%.4x", {255}, "00FF"},
        {"%6x|", {255}, "    FF|"},
        {"%x", {-1}, "FFFFFFFF"},
        {"%x", {Variant::fromSmallint(-1)}, "FFFFFFFF"},
        {"%x", {qint64(-1)}, "FFFFFFFFFFFFFFFF"},
        {"%x", {Variant::fromLongWord(0xDEADBEEFu)}, "DEADBEEF"},
        // Fixed point: two decimals by default, ties away from zero on the shown digit
        {"%f", {1.5}, "1.50"},
        {"%f", {0.0}, "0.00"},
        {"%f", {3}, "3.00"},
        {"%.0f", {2.5}, "3"},
        {"%.0f", {-2.5}, "-3"},
        {"%.0f", {9.5}, "10"},
        {"%.2f", {0.125}, "0.13"},
        {"%.2f", {-0.125}, "-0.13"},
        {"%.2f", {2.675}, "2.67"}, // the double lies below the tie
        {"%.1f", {0.05}, "0.1"},
        {"%.2f", {999.995}, "1000.00"},
        {"%.2f", {1234567.891}, "1234567.89"},
        {"%.3f", {1e-4}, "0.000"},
        {"%.3f", {-1e-4}, "0.000"}, // no sign on a zero
        {"%.2f", {-1.004}, "-1.00"},
        {"%.5f", {1.0 / 3}, "0.33333"},
        {"%8.2f|", {3.14159}, "    3.14|"},
        {"%-8.2f|", {3.14159}, "3.14    |"},
        {"%.2f", {1e20}, "100000000000000000000.00"},
        {"%f", {rtl::Currency::fromScaled(12345)}, "1.23"},
        {"%.4f", {rtl::Currency::fromScaled(-12345)}, "-1.2345"},
        {"%.2f", {Variant::fromSingle(0.5f)}, "0.50"},
        {"%f", {std::numeric_limits<double>::quiet_NaN()}, "NAN"},
        {"%f", {-std::numeric_limits<double>::infinity()}, "-INF"},
        // Percent, index and '*'
        {"%%", {}, "%"},
        {"100%%", {}, "100%"},
        {"%d%%", {50}, "50%"},
        {"%1:s %0:s", {"a", "b"}, "b a"},
        {"%1:s %s", {"a", "b", "c"}, "b c"},
        {"%0:s-%0:s", {"x"}, "x-x"},
        {"%*d|", {5, 42}, "   42|"},
        {"%-*d|", {5, 42}, "42   |"},
        {"%.*f", {1, 2.25}, "2.3"},
        {"%s %d %.2f", {"n", 3, 0.5}, "n 3 0.50"},
        {"sin argumentos", {}, "sin argumentos"},
        {"extra", {1, 2}, "extra"},
    };
    for (const Row& r : rows) {
        // Both the pattern and the expected text are decoded as UTF-8, so the accented rows
        // compare characters and not bytes.
        const QString fmt = QString::fromUtf8(r.fmt);
        EXPECT_EQ(rtl::format(fmt, r.args), QString::fromUtf8(r.expected)) << r.fmt;
    }
}

TEST(Format, DecimalSeparatorComesFromTheSettings)
{
    rtl::FormatSettings fs;
    fs.decimalSeparator = u',';
    // The thousand separator is set so the test can show that %f ignores it: the result is 1234,50
    // and not 1.234,50.
    fs.thousandSeparator = u'.';
    EXPECT_EQ(rtl::format(QStringLiteral("%.2f"), {1234.5}, fs), QStringLiteral("1234,50"));
    // With no decimals the separator is left out as well, and the tie at 1234.5 goes away from
    // zero.
    EXPECT_EQ(rtl::format(QStringLiteral("%.0f"), {1234.5}, fs), QStringLiteral("1235"));
    EXPECT_EQ(rtl::format(QStringLiteral("%f|%d"), {1.5, 7}), QStringLiteral("1.50|7"));
}

TEST(Format, WrongKindsAndMissingArgumentsRaise)
{
    // Arguments are not converted between kinds: "12" is not read as a number, 1.5 is not cut to
    // 1, and true is not 1. The exception is an integer given to %f, which the table above
    // accepts. The last rows break the pattern itself, with an unknown letter, a specifier that
    // ends early and a '*' whose width is a string.
    const Row invalid[] = {
        {"%d", {"12"}, nullptr},
        {"%d", {1.5}, nullptr},
        {"%d", {true}, nullptr},
        {"%d", {Variant::null()}, nullptr},
        {"%d", {Variant()}, nullptr},
        {"%x", {2.0}, nullptr},
        {"%s", {5}, nullptr},
        {"%s", {Variant::null()}, nullptr},
        {"%f", {"1.5"}, nullptr},
        {"%f", {Variant::arrayOf({1, 2})}, nullptr},
        {"%s", {Variant::arrayOf({"a"})}, nullptr},
        {"%q", {1}, nullptr},
        {"abc%", {}, nullptr},
        {"%5", {1}, nullptr},
        {"%*d", {"5", 1}, nullptr},
    };
    // Both kinds of failure raise EConvertError, so only the text tells them apart. The message
    // quotes the whole format string, not just the specifier that failed.
    auto expectError = [](const Row& r, const char* before, const char* after) {
        const QString fmt = QString::fromUtf8(r.fmt);
        try {
            rtl::format(fmt, r.args);
            ADD_FAILURE() << "no exception for " << r.fmt;
        } catch (const rtl::EConvertError& e) {
            EXPECT_EQ(e.message(), before + fmt + after) << r.fmt;
        }
    };
    for (const Row& r : invalid)
        expectError(r, "Format '", "' invalid or incompatible with argument");
    // The index 2 asks for a third argument when there are two. In the last row the 5 is used up
    // as the width, which leaves nothing for the value. In the first row one good specifier does
    // not rescue the call with partial output.
    const Row missing[] = {
        {"%s %s", {"uno"}, nullptr},
        {"%d", {}, nullptr},
        {"%2:s", {"a", "b"}, nullptr},
        {"%*d", {5}, nullptr},
    };
    for (const Row& r : missing)
        expectError(r, "No argument for format '", "'");
}

} // namespace
