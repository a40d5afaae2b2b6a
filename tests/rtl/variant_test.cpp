// Variants: the conversion table (every source type code into the main targets, with the
// runtime's failure texts), asType, the comparison table with Null/Empty and mixed kinds,
// variant arrays (bounds, redim, copy-on-write) and the QVariant bridge for every type.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <QDate>
#include <QDateTime>
#include <QVariantList>

#include "rtl/errors.h"
#include "rtl/formatdatetime.h"
#include "rtl/variant.h"

namespace {

using rtl::Variant;

// Checks the conversions, comparisons, arrays and QVariant exchange of Variant, mostly by tables.
// sources lists values with their expected results, kTargets gives the target of each column, and
// describe turns a converted value into text so that one kind of cell fits every type. Failures
// are checked by their message, which errorOf returns as a plain string. Text, number and date
// conversions depend on process-wide format settings, so the test that changes them has to put
// them back.
std::string errorOf(const std::function<void()>& f)
{
    // An EVariantError gives its bare text. Another rtl::Exception gets a prefix, so it cannot be
    // mistaken for the expected message.
    try {
        f();
    } catch (const rtl::EVariantError& e) {
        return e.message().toStdString();
    } catch (const rtl::Exception& e) {
        return "unexpected: " + e.message().toStdString();
    }
    // Returned when nothing was thrown, so a missing error shows up as a text mismatch.
    return "no error";
}

// A value's text for the table: dates as their serial, everything else as toString.
std::string describe(const Variant& v)
{
    // The text of a date depends on the format settings, so the number is used instead. Seventeen
    // digits identify a double exactly: the currency 12.3456 shows as D12.345599999999999. The D
    // tells a date from a plain number with the same value.
    if (v.type() == rtl::varDate) {
        return "D" + QString::number(v.toDouble(), 'g', 17).toStdString();
    }
    return v.toString().toStdString();
}

// The cells hold what describe returns, except for the two markers, which VariantConvert's Table
// test expands into the full message with both type names.
struct Source {
    const char* label;
    Variant value;
    // Results into Smallint, Integer, Int64, Double, Currency, Boolean, UnicodeString, Date.
    // "E" = cannot convert, "O" = overflow (message built from the type names).
    const char* expected[8];
};

// Index t here belongs to column t of Source::expected, so a change of order or length must be
// made in both places and in the loops that count to 8.
const quint16 kTargets[8] = {rtl::varSmallint, rtl::varInteger, rtl::varInt64,   rtl::varDouble,
                             rtl::varCurrency, rtl::varBoolean, rtl::varUString, rtl::varDate};

// Halves go to the even neighbour when the target is an integer: 2.5 gives 2, while -3.5 gives -4
// and the text " 7.5 " gives 8. True becomes -1, not 1. Empty converts as zero, an empty string or
// False, whereas Null converts to none of these targets.
std::vector<Source> sources()
{
    // Text for a Date must be date text, so "7" is refused there although it reads as a number
    // elsewhere. "$FF" works for the integer targets but not for Double, Currency or Boolean. In
    // 45000.75 the whole part is 15/03/2023 and 0.75 of a day is 18:00. The Single 0.1 widens to
    // 0.10000000149011612, which shows as 0.100000001490116 in 15 digits and as 0.1 in a Currency
    // with four decimals.
    return {
        {"Empty", Variant(), {"0", "0", "0", "0", "0", "False", "", "D0"}},
        {"Null", Variant::null(), {"E", "E", "E", "E", "E", "E", "E", "E"}},
        {"Smallint",
         Variant::fromSmallint(-5),
         {"-5", "-5", "-5", "-5", "-5", "True", "-5", "D-5"}},
        {"Integer",
         Variant(70000),
         {"O", "70000", "70000", "70000", "70000", "True", "70000", "D70000"}},
        {"Single", Variant::fromSingle(2.5f), {"2", "2", "2", "2.5", "2.5", "True", "2.5", "D2.5"}},
        {"Single inexact",
         Variant::fromSingle(0.1f),
         {"0", "0", "0", "0.100000001490116", "0.1", "True", "0.100000001490116",
          "D0.10000000149011612"}},
        {"Double", Variant(-3.5), {"-4", "-4", "-4", "-3.5", "-3.5", "True", "-3.5", "D-3.5"}},
        {"Double zero", Variant(0.0), {"0", "0", "0", "0", "0", "False", "0", "D0"}},
        {"Double huge",
         Variant(1e300),
         {"O", "O", "O", "1E300", "O", "True", "1E300", "D1.0000000000000001e+300"}},
        {"Currency",
         Variant(rtl::Currency::fromScaled(123456)),
         {"12", "12", "12", "12.3456", "12.3456", "True", "12.3456", "D12.345599999999999"}},
        {"Currency tie",
         Variant(rtl::Currency::fromScaled(25000)),
         {"2", "2", "2", "2.5", "2.5", "True", "2.5", "D2.5"}},
        {"Date",
         Variant::fromDate(45000.75),
         {"O", "45001", "45001", "45000.75", "45000.75", "True", "15/03/2023 18:00:00",
          "D45000.75"}},
        {"OleStr", Variant::fromOleStr("7"), {"7", "7", "7", "7", "7", "True", "7", "E"}},
        {"String",
         Variant::fromAnsiString(" 7.5 "),
         {"8", "8", "8", "7.5", "7.5", "True", " 7.5 ", "E"}},
        {"UString hex", Variant("$FF"), {"255", "255", "255", "E", "E", "E", "$FF", "E"}},
        {"UString big",
         Variant("99999"),
         {"O", "99999", "99999", "99999", "99999", "True", "99999", "E"}},
        {"UString text", Variant("abc"), {"E", "E", "E", "E", "E", "E", "abc", "E"}},
        {"UString true", Variant("TRUE"), {"E", "E", "E", "E", "E", "True", "TRUE", "E"}},
        {"UString date",
         Variant("15/03/2023"),
         {"E", "E", "E", "E", "E", "E", "15/03/2023", "D45000"}},
        {"UString date time",
         Variant("15/03/2023 18:00"),
         {"E", "E", "E", "E", "E", "E", "15/03/2023 18:00", "D45000.75"}},
        {"Boolean true", Variant(true), {"-1", "-1", "-1", "-1", "-1", "True", "True", "D-1"}},
        {"Boolean false", Variant(false), {"0", "0", "0", "0", "0", "False", "False", "D0"}},
        {"ShortInt",
         Variant::fromShortInt(-8),
         {"-8", "-8", "-8", "-8", "-8", "True", "-8", "D-8"}},
        {"Byte",
         Variant::fromByte(200),
         {"200", "200", "200", "200", "200", "True", "200", "D200"}},
        {"Word",
         Variant::fromWord(60000),
         {"O", "60000", "60000", "60000", "60000", "True", "60000", "D60000"}},
        {"LongWord",
         Variant::fromLongWord(4000000000u),
         {"O", "O", "4000000000", "4000000000", "4000000000", "True", "4000000000", "D4000000000"}},
        {"Int64",
         Variant(qint64(5000000000LL)),
         {"O", "O", "5000000000", "5000000000", "5000000000", "True", "5000000000", "D5000000000"}},
        {"UInt64",
         Variant::fromUInt64(std::numeric_limits<quint64>::max()),
         {"O", "O", "O", "1.84467440737096E19", "O", "True", "18446744073709551615",
          "D1.8446744073709552e+19"}},
        {"Array", Variant::arrayOf({1, 2}), {"E", "E", "E", "E", "E", "E", "E", "E"}},
    };
}

TEST(VariantConvert, Table)
{
    for (const Source& s : sources()) {
        for (int t = 0; t < 8; ++t) {
            const std::string expected = s.expected[t];
            const std::string from = Variant::typeName(s.value.type()).toStdString();
            const std::string to = Variant::typeName(kTargets[t]).toStdString();
            std::string got;
            try {
                const Variant converted = s.value.asType(kTargets[t]);
                // The type is checked apart from the text, since 5 as Integer and 5 as Double look
                // the same once described.
                EXPECT_EQ(converted.type(), kTargets[t]) << s.label << " -> " << to;
                got = describe(converted);
            } catch (const rtl::EVariantError& e) {
                // The message takes the place of the value, so an unexpected error fails the last
                // branch below, and an expected error that never came fails one of the first two.
                got = e.message().toStdString();
            }
            if (expected == "E") {
                EXPECT_EQ(got,
                          "Could not convert variant of type (" + from + ") into type (" + to + ")")
                    << s.label;
            } else if (expected == "O") {
                EXPECT_EQ(got, "Overflow while converting variant of type (" + from +
                                   ") into type (" + to + ")")
                    << s.label;
            } else {
                EXPECT_EQ(got, expected) << s.label << " -> " << to;
            }
        }
    }
}

TEST(VariantConvert, DirectAccessorsMatchAsType)
{
    // Halves go to the even neighbour here too, also for negative numbers and for text: 2.5 gives
    // 2, 3.5 gives 4, -2.5 gives -2.
    EXPECT_EQ(Variant(2.5).toInt(), 2);
    EXPECT_EQ(Variant(3.5).toInt(), 4);
    EXPECT_EQ(Variant(-2.5).toInt64(), -2);
    EXPECT_EQ(Variant("2.5").toSmallint(), 2);
    EXPECT_EQ(Variant(true).toInt(), -1);
    EXPECT_EQ(Variant("12,5").toStringOrEmpty(), "12,5");
    // toStringOrEmpty accepts Null, while plain toString raises an error for it.
    EXPECT_EQ(Variant::null().toStringOrEmpty(), "");
    EXPECT_EQ(errorOf([] { Variant::null().toString(); }),
              "Could not convert variant of type (Null) into type (UnicodeString)");
    EXPECT_EQ(errorOf([] { Variant::null().toDouble(); }),
              "Could not convert variant of type (Null) into type (Double)");
    EXPECT_EQ(errorOf([] { Variant::null().toInt(); }),
              "Could not convert variant of type (Null) into type (Integer)");
    // The comma is refused because the decimal separator in force here is '.', and the text is not
    // read up to the comma.
    EXPECT_EQ(errorOf([] { Variant("1,5").toDouble(); }),
              "Could not convert variant of type (UnicodeString) into type (Double)");
    EXPECT_EQ(Variant(rtl::Currency::fromScaled(1)).toCurrency().scaled(), 1);
    EXPECT_EQ(Variant("0.0001").toCurrency().scaled(), 1);
    // scaled counts ten-thousandths: 1.23456789 is 12345.6789 of them and rounds to 12346.
    EXPECT_EQ(Variant(1.23456789).toCurrency().scaled(), 12346);
    EXPECT_EQ(Variant(0.00015).toCurrency().scaled(), 1); // the double lies below the tie
    EXPECT_DOUBLE_EQ(Variant::fromDate(45000.25).toLongDouble(), 45000.25);
    // Blanks around the word and its letter case do not matter, and number text counts as True
    // when it is not zero.
    EXPECT_FALSE(Variant(" false ").toBool());
    EXPECT_TRUE(Variant("2").toBool());
    EXPECT_FALSE(Variant("0").toBool());
}

TEST(VariantConvert, StringsFollowTheFormatSettings)
{
    // This is a copy, not a reference, so it keeps the old separator while the shared settings are
    // changed below.
    rtl::FormatSettings saved = rtl::formatSettings();
    rtl::formatSettings().decimalSeparator = u',';
    EXPECT_EQ(Variant("12,5").toDouble(), 12.5);
    EXPECT_EQ(Variant(12.5).toString(), "12,5");
    EXPECT_EQ(Variant(rtl::Currency::fromScaled(125000)).toString(), "12,5");
    // The message is kept and compared after the settings are restored. With ',' in force, '.' is
    // not accepted as a second choice.
    std::string message = errorOf([] { Variant("12.5").toDouble(); });
    // Tests in the same process share these settings, so leaving the comma in place would change
    // the results of later ones.
    rtl::formatSettings() = saved;
    EXPECT_EQ(message, "Could not convert variant of type (UnicodeString) into type (Double)");
}

TEST(VariantConvert, SmallTargetsAndSpecialTypes)
{
    struct Row {
        Variant value;
        quint16 target;
        const char* expected;
    };
    // The rows sit on both sides of each limit: 255 fits a Byte while 256 and -1 do not, and 65535
    // fits a Word while 65536 does not. A negative value never wraps into an unsigned type. Empty
    // and Null as targets discard the source value instead of converting it, so even Null can
    // become Empty.
    const Row rows[] = {
        {Variant(-1), rtl::varByte, "O"},
        {Variant(256), rtl::varByte, "O"},
        {Variant(255), rtl::varByte, "255"},
        {Variant(200), rtl::varShortInt, "O"},
        {Variant(-128), rtl::varShortInt, "-128"},
        {Variant(65535), rtl::varWord, "65535"},
        {Variant(65536), rtl::varWord, "O"},
        {Variant(-1), rtl::varLongWord, "O"},
        {Variant(qint64(4294967295LL)), rtl::varLongWord, "4294967295"},
        {Variant(-1), rtl::varUInt64, "O"},
        {Variant(7.5), rtl::varUInt64, "8"},
        {Variant(1e300), rtl::varSingle, "O"},
        {Variant(0.5), rtl::varSingle, "0.5"},
        {Variant("x"), rtl::varOleStr, "x"},
        {Variant(5), rtl::varString, "5"},
        {Variant(5), rtl::varEmpty, ""},
        {Variant::null(), rtl::varEmpty, ""},
        {Variant(5), rtl::varNull, "null"},
    };
    for (const Row& r : rows) {
        std::string got;
        try {
            const Variant v = r.value.asType(r.target);
            EXPECT_EQ(v.type(), r.target);
            // Null has to be spelled out, because toString raises an error for it.
            got = v.isNull() ? "null" : v.toString().toStdString();
        } catch (const rtl::EVariantError& e) {
            // Overflow messages are shortened to the marker; another message stays whole and then
            // fails the comparison with a readable text.
            got = e.message().startsWith("Overflow") ? "O" : e.message().toStdString();
        }
        EXPECT_EQ(got, r.expected) << Variant::typeName(r.target).toStdString();
    }
    // Error as a target is refused with a message of its own that names no types, unlike the
    // conversion failures.
    EXPECT_EQ(errorOf([] { Variant(1).asType(rtl::varError); }), "Invalid variant type conversion");
    // An error code is made only as such and converts to nothing else.
    const Variant omitted = Variant::fromError(qint32(0x80020004u));
    EXPECT_EQ(omitted.type(), rtl::varError);
    // The constant does not fit a signed 32-bit integer, so it is read as 2147614724 - 4294967296
    // = -2147352572.
    EXPECT_EQ(omitted.errorCode(), -2147352572);
    EXPECT_EQ(errorOf([&] { omitted.toInt(); }),
              "Could not convert variant of type (Error) into type (Integer)");
    EXPECT_EQ(errorOf([] { Variant(5).errorCode(); }),
              "Could not convert variant of type (Integer) into type (Error)");
    // Asking for Variant as the type leaves the value with the type it already has.
    EXPECT_EQ(Variant(1).asType(rtl::varVariant).type(), rtl::varInteger);
}

TEST(Variant, TypeNamesAndKinds)
{
    EXPECT_EQ(Variant::typeName(rtl::varUString), "UnicodeString");
    EXPECT_EQ(Variant::typeName(rtl::varString), "String");
    // An array code is the element type combined with a flag, and the name is built from both. An
    // unknown code is shown as '$' with four hexadecimal digits.
    EXPECT_EQ(Variant::typeName(rtl::varArray | rtl::varVariant), "Array Variant");
    EXPECT_EQ(Variant::typeName(0x0FFF), "$0FFF");
    EXPECT_TRUE(Variant(1).isNumeric());
    EXPECT_TRUE(Variant(rtl::Currency()).isNumeric());
    // Boolean counts as ordinal but not as numeric, so code that tests one of these must not
    // assume the other.
    EXPECT_FALSE(Variant(true).isNumeric());
    EXPECT_TRUE(Variant(true).isOrdinal());
    EXPECT_FALSE(Variant(1.0).isOrdinal());
    EXPECT_TRUE(Variant::fromAnsiString("a").isString());
    EXPECT_TRUE(Variant().isEmptyOrNull());
    EXPECT_TRUE(Variant::null().isEmptyOrNull());
    // A string literal has to end up as text. In C++ a char pointer also converts to bool, and a
    // plain bool parameter would be preferred over one that needs a QString built first.
    EXPECT_EQ(Variant("x").type(), rtl::varUString);
    EXPECT_EQ(Variant(qint64(1)).type(), rtl::varInt64);
    Variant source("keep");
    // After a move just the receiving variant is checked; the source is not read again.
    Variant moved(std::move(source));
    EXPECT_EQ(moved.toString(), "keep");
    Variant assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.toString(), "keep");
}

// Err stands for a comparison that throws. The enum is unscoped so that the table rows can use the
// short names.
enum Expect { Lt, Eq, Gt, Err };

TEST(VariantCompare, Table)
{
    struct Row {
        const char* label;
        Variant a, b;
        Expect expected;
    };
    // Null equals Null and is below everything else here, Empty included. Empty acts as 0 beside a
    // number, as "" beside text and as False beside a Boolean, so it is greater than -1. Two
    // strings compare as text, which puts "10" before "9", but a string beside a number is read as
    // a number. True is -1 and so comes before False.
    const Row rows[] = {
        {"null null", Variant::null(), Variant::null(), Eq},
        {"null number", Variant::null(), Variant(0), Lt},
        {"number null", Variant(-100), Variant::null(), Gt},
        {"null empty", Variant::null(), Variant(), Lt},
        {"null string", Variant::null(), Variant(""), Lt},
        {"empty empty", Variant(), Variant(), Eq},
        {"empty zero", Variant(), Variant(0), Eq},
        {"empty blank", Variant(), Variant(""), Eq},
        {"empty text", Variant(), Variant("a"), Lt},
        {"empty negative", Variant(), Variant(-1), Gt},
        {"empty false", Variant(), Variant(false), Eq},
        {"ints", Variant(1), Variant(2), Lt},
        {"int double", Variant(2), Variant(2.0), Eq},
        {"int64 double", Variant(qint64(5000000000LL)), Variant(4.9e9), Gt},
        {"int64 exact", Variant(qint64(9007199254740993LL)), Variant(qint64(9007199254740992LL)),
         Gt},
        {"string number", Variant("10"), Variant(9), Gt},
        {"number string", Variant(9), Variant("10"), Lt},
        {"strings", Variant("10"), Variant("9"), Lt},
        {"string case", Variant("a"), Variant("A"), Gt},
        {"string prefix", Variant("ab"), Variant("abc"), Lt},
        {"string equal", Variant::fromOleStr("abc"), Variant::fromAnsiString("abc"), Eq},
        {"string blanks number", Variant(" 7 "), Variant(7), Eq},
        {"string decimal", Variant("2.5"), Variant(2.5), Eq},
        {"text number", Variant("abc"), Variant(1), Err},
        {"bool number", Variant(true), Variant(-1), Eq},
        {"bools", Variant(true), Variant(false), Lt},
        {"bool string", Variant(true), Variant("True"), Err},
        {"currency double", Variant(rtl::Currency::fromScaled(15000)), Variant(1.5), Eq},
        {"currency double inexact", Variant(rtl::Currency::fromScaled(123450)), Variant(12.345),
         Eq},
        {"currency int", Variant(rtl::Currency::fromScaled(20000)), Variant(2), Eq},
        {"currencies", Variant(rtl::Currency::fromScaled(1)), Variant(rtl::Currency::fromScaled(2)),
         Lt},
        {"date double", Variant::fromDate(45000.5), Variant(45000.5), Eq},
        {"date string", Variant::fromDate(45000), Variant("15/03/2023"), Eq},
        {"date later string", Variant::fromDate(45001), Variant("15/03/2023"), Gt},
        {"byte shortint", Variant::fromByte(200), Variant::fromShortInt(-8), Gt},
        {"uint64 int64", Variant::fromUInt64(std::numeric_limits<quint64>::max()),
         Variant(std::numeric_limits<qint64>::max()), Gt},
        {"single double", Variant::fromSingle(0.5f), Variant(0.5), Eq},
        {"array number", Variant::arrayOf({1}), Variant(1), Err},
        {"arrays", Variant::arrayOf({1}), Variant::arrayOf({1}), Err},
    };
    for (const Row& r : rows) {
        // Starts as the failure result and is replaced once compare returns.
        Expect got = Err;
        try {
            const Variant::Relation rel = r.a.compare(r.b);
            // A relation that is neither Less nor Equal counts as Gt.
            got = rel == Variant::Relation::Less ? Lt : rel == Variant::Relation::Equal ? Eq : Gt;
            // The operators agree with compare.
            EXPECT_EQ(r.a == r.b, got == Eq) << r.label;
            EXPECT_EQ(r.a != r.b, got != Eq) << r.label;
            EXPECT_EQ(r.a < r.b, got == Lt) << r.label;
            EXPECT_EQ(r.a > r.b, got == Gt) << r.label;
            EXPECT_EQ(r.a <= r.b, got != Gt) << r.label;
            EXPECT_EQ(r.a >= r.b, got != Lt) << r.label;
        } catch (const rtl::EVariantError&) {
            got = Err;
        }
        EXPECT_EQ(got, r.expected) << r.label;
    }
    // The cast to void discards the result, since the call is made for its error alone. The
    // message shows that text beside a number is converted to Double.
    EXPECT_EQ(errorOf([] { (void)(Variant("abc") == Variant(1)); }),
              "Could not convert variant of type (UnicodeString) into type (Double)");
    // An array is refused as an operand, even an empty one, and with a different message from that
    // of a failed conversion.
    EXPECT_EQ(errorOf([] { (void)(Variant::arrayOf({}) == Variant(1)); }),
              "Invalid variant operation");
}

TEST(VariantArray, BoundsAndElements)
{
    // Both bounds are inclusive, so 1 to 3 makes three elements, and they start out Empty.
    Variant a = Variant::createArray(1, 3);
    EXPECT_TRUE(a.isArray());
    EXPECT_EQ(a.type(), rtl::varArray | rtl::varVariant);
    EXPECT_EQ(a.baseType(), rtl::varVariant);
    EXPECT_EQ(a.arrayLowBound(), 1);
    EXPECT_EQ(a.arrayHighBound(), 3);
    EXPECT_EQ(a.arraySize(), 3);
    EXPECT_TRUE(a.at(1).isEmpty());
    a.setAt(3, "tres");
    // On a variant that is not const, at gives access to the element itself, so the assignment
    // changes the array.
    a.at(2) = 2;
    EXPECT_EQ(a.at(3).toString(), "tres");
    EXPECT_EQ(a.at(2).toInt(), 2);
    const std::string bounds = "Variant or safe array index out of bounds";
    EXPECT_EQ(errorOf([&] { a.at(0); }), bounds);
    EXPECT_EQ(errorOf([&] { a.at(4); }), bounds);
    EXPECT_EQ(errorOf([] { Variant(1).at(0); }), "Variant is not an array");
    EXPECT_EQ(errorOf([] { Variant(1).arraySize(); }), "Variant is not an array");
    // The high bound may be at most one below the low bound, which makes an empty array. 3 to 1
    // leaves a gap of two and is refused, while 0 to -1 is accepted below.
    EXPECT_EQ(errorOf([] { Variant::createArray(3, 1); }), bounds);

    Variant empty = Variant::createArray(0, -1);
    EXPECT_EQ(empty.arraySize(), 0);
    EXPECT_EQ(empty.arrayHighBound(), -1);

    // Bounds at the ends of the int range: both bounds stay ints, nothing overflows.
    constexpr int kMin = std::numeric_limits<int>::min();
    // Being constexpr lets the lambdas below use both limits by value without capturing them.
    constexpr int kMax = std::numeric_limits<int>::max();
    // An empty array ends one below its low bound, and here that would be below the smallest int,
    // so it is refused.
    EXPECT_EQ(errorOf([] { Variant::array({}, kMin); }), bounds);
    // Two elements starting at the largest int would end one past it. A single element at that
    // index still fits, as the createArray call with equal bounds shows.
    EXPECT_EQ(errorOf([] { Variant::array({1, 2}, kMax); }), bounds);
    EXPECT_EQ(errorOf([] { Variant::createArray(kMax, kMax - 2); }), bounds);
    EXPECT_EQ(Variant::createArray(kMax, kMax).arrayHighBound(), kMax);
    Variant low = Variant::createArray(kMin, kMin);
    EXPECT_EQ(low.arrayHighBound(), kMin);
    // The size has to come out as 2 even at the bottom of the range, where negating the low bound
    // would overflow an int.
    low.redim(kMin + 1);
    EXPECT_EQ(low.arraySize(), 2);

    Variant b = Variant::array({10, 20, 30}, 5);
    EXPECT_EQ(b.arrayLowBound(), 5);
    EXPECT_EQ(b.at(7).toInt(), 30);
    // redim takes the new high bound, not a count: 5 to 8 is four elements. Existing elements keep
    // their values and the added one is Empty.
    b.redim(8);
    EXPECT_EQ(b.arraySize(), 4);
    EXPECT_TRUE(b.at(8).isEmpty());
    EXPECT_EQ(b.at(5).toInt(), 10);
    b.redim(5);
    EXPECT_EQ(b.arraySize(), 1);
    EXPECT_EQ(b.at(5).toInt(), 10);
    // With low bound 5 the smallest high bound that can be accepted is 4, for an empty array, so 3
    // is refused.
    EXPECT_EQ(errorOf([&] { b.redim(3); }), bounds);

    // An element can itself be an array, and calls to at can then be chained.
    Variant nested = Variant::arrayOf({Variant::arrayOf({1, 2}), "x"});
    EXPECT_EQ(nested.at(0).at(1).toInt(), 2);
}

TEST(VariantArray, CopyOnWrite)
{
    Variant a = Variant::arrayOf({1, 2, 3});
    Variant b = a;
    // Writing through one copy must not reach the other: after this, a still holds 1 and b holds
    // 100.
    b.setAt(0, 100);
    EXPECT_EQ(a.at(0).toInt(), 1);
    EXPECT_EQ(b.at(0).toInt(), 100);
    Variant c = a;
    // The low bound is 0, so a high bound of 5 makes six elements. The array that c was copied
    // from keeps its three.
    c.redim(5);
    EXPECT_EQ(a.arraySize(), 3);
    EXPECT_EQ(c.arraySize(), 6);
    // The const reference makes the call below use the const form of at, while d is read through a
    // variant that is not const.
    const Variant& constRef = a;
    Variant d = a;
    EXPECT_EQ(constRef.at(2).toInt(), 3); // reading does not copy or change
    EXPECT_EQ(d.at(2).toInt(), 3);
}

TEST(VariantQt, RoundTripOfEveryType)
{
    struct Row {
        Variant value;
        int qtType;       // QMetaType id of toQVariant
        quint16 backType; // type code after fromQVariant
    };
    // Three kinds come back with another type code: Currency returns as Double, and the OleStr and
    // AnsiString values return as UnicodeString. Code that needs the original type cannot rely on
    // the trip through QVariant.
    const Row rows[] = {
        {Variant::fromSmallint(-12), QMetaType::Short, rtl::varSmallint},
        {Variant(123456), QMetaType::Int, rtl::varInteger},
        {Variant(qint64(-5000000000LL)), QMetaType::LongLong, rtl::varInt64},
        {Variant::fromShortInt(-100), QMetaType::SChar, rtl::varShortInt},
        {Variant::fromByte(250), QMetaType::UChar, rtl::varByte},
        {Variant::fromWord(65000), QMetaType::UShort, rtl::varWord},
        {Variant::fromLongWord(4000000000u), QMetaType::UInt, rtl::varLongWord},
        {Variant::fromUInt64(18000000000000000000ull), QMetaType::ULongLong, rtl::varUInt64},
        {Variant::fromSingle(1.25f), QMetaType::Float, rtl::varSingle},
        {Variant(2.75), QMetaType::Double, rtl::varDouble},
        {Variant(rtl::Currency::fromScaled(123450)), QMetaType::Double, rtl::varDouble},
        {Variant(true), QMetaType::Bool, rtl::varBoolean},
        {Variant(false), QMetaType::Bool, rtl::varBoolean},
        {Variant("ñandú"), QMetaType::QString, rtl::varUString},
        {Variant::fromOleStr("ole"), QMetaType::QString, rtl::varUString},
        {Variant::fromAnsiString("ansi"), QMetaType::QString, rtl::varUString},
        {Variant::fromDate(45000.75), QMetaType::QDateTime, rtl::varDate},
    };
    for (const Row& r : rows) {
        const QVariant q = r.value.toQVariant();
        EXPECT_EQ(q.typeId(), r.qtType) << Variant::typeName(r.value.type()).toStdString();
        const Variant back = Variant::fromQVariant(q);
        EXPECT_EQ(back.type(), r.backType) << Variant::typeName(r.value.type()).toStdString();
        // Comparison goes by value, not by type code, so this also holds for the rows whose type
        // has changed.
        EXPECT_TRUE(back == r.value) << Variant::typeName(r.value.type()).toStdString();
    }

    // Empty maps to an invalid QVariant and Null to a valid one that is null, so the two stay
    // distinct in both directions.
    const QVariant empty = Variant().toQVariant();
    EXPECT_FALSE(empty.isValid());
    EXPECT_TRUE(Variant::fromQVariant(empty).isEmpty());

    const QVariant null = Variant::null().toQVariant();
    EXPECT_TRUE(null.isValid());
    EXPECT_TRUE(null.isNull());
    EXPECT_TRUE(Variant::fromQVariant(null).isNull());
    // A typed QVariant without a value becomes Null, not the zero or default date of its type.
    EXPECT_TRUE(Variant::fromQVariant(QVariant(QMetaType::fromType<int>())).isNull());
    EXPECT_TRUE(Variant::fromQVariant(QVariant(QMetaType::fromType<QDateTime>())).isNull());

    // Conversion goes down into nested arrays. A QVariantList stores no bounds, so the array that
    // comes back starts at 0.
    const Variant arr = Variant::arrayOf({1, "dos", Variant::null(), Variant::arrayOf({3.5})});
    const QVariant list = arr.toQVariant();
    // These checks stop the test at once, because the element checks further down make sense just
    // for a list of four entries.
    ASSERT_EQ(list.typeId(), QMetaType::QVariantList);
    ASSERT_EQ(list.toList().size(), 4);
    const Variant backArr = Variant::fromQVariant(list);
    // at raises an error on a variant that is not an array, so the test must not go on if this
    // fails.
    ASSERT_TRUE(backArr.isArray());
    EXPECT_EQ(backArr.arrayLowBound(), 0);
    EXPECT_EQ(backArr.at(0).type(), rtl::varInteger);
    EXPECT_EQ(backArr.at(1).toString(), "dos");
    EXPECT_TRUE(backArr.at(2).isNull());
    EXPECT_EQ(backArr.at(3).at(0).toDouble(), 3.5);
}

TEST(VariantQt, OtherQtValues)
{
    const Variant bytes = Variant::fromQVariant(QVariant(QByteArray("abc")));
    // Bytes become the String type, not UnicodeString as QString values do.
    EXPECT_EQ(bytes.type(), rtl::varString);
    EXPECT_EQ(bytes.toString(), "abc");
    const Variant date = Variant::fromQVariant(QVariant(QDate(2023, 3, 15)));
    EXPECT_EQ(date.type(), rtl::varDate);
    // A date without a time gives a whole number; the next case adds 18:00, which is 0.75 of a
    // day.
    EXPECT_EQ(date.toDouble(), 45000);
    const Variant dt = Variant::fromQVariant(QVariant(QDateTime(QDate(2023, 3, 15), QTime(18, 0))));
    EXPECT_EQ(dt.toDouble(), 45000.75);
    // A string list becomes an array in the same way as a general list, with its first element at
    // index 0.
    const Variant list = Variant::fromQVariant(QVariant(QStringList{"a", "b"}));
    ASSERT_TRUE(list.isArray());
    EXPECT_EQ(list.at(1).toString(), "b");
    // Qt treats long as a type of its own, apart from int and long long, so it needs its own
    // mapping; it goes to the 64-bit type whatever its size on the platform.
    EXPECT_EQ(Variant::fromQVariant(QVariant::fromValue(long(7))).type(), rtl::varInt64);
}

} // namespace
