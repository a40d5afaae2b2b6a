// A fetched value moved into a field gives what converting a copy gives: same type, same
// value, same error; Null and Empty give Null, strings are cut at the field's size.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "datacore/sqlvalues.h"
#include "host/data/field.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"

namespace {

using rtl::Variant;

// Turns the outcome of a conversion into one string, so that a value and an error can be compared
// with the same EXPECT_EQ. A value becomes its type number, a colon and its text; the type number
// keeps an integer and a string that read alike apart. An rtl::Exception becomes its message;
// another kind of exception passes through and fails the test.
std::string described(const std::function<Variant()>& f)
{
    try {
        const Variant v = f();
        return std::to_string(v.type()) + ":" + v.toStringOrEmpty().toStdString();
    } catch (const rtl::Exception& e) {
        return "error: " + e.message().toStdString();
    }
}

TEST(FieldConvert, MovingGivesWhatCopyingGives)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The list mixes values that fit a type with values outside its range: 65535 is above the
    // smallint limit of 32767, 2^40 is beyond 32 bits, and infinity has no integer form. Where a
    // conversion raises, both paths must raise the same message.
    const Variant values[] = {
        Variant(),
        Variant::null(),
        Variant(QStringLiteral("abcdefgh")),
        Variant(QStringLiteral("ab")),
        Variant(42),
        Variant::fromSmallint(7),
        Variant(qint64(1) << 40),
        Variant(2.75),
        Variant(inf),
        Variant::fromSingle(1.5f),
        Variant::fromDate(45300.0),
        Variant::fromDate(45300.25),
        Variant(rtl::Currency::fromScaled(15000)),
        Variant(true),
        Variant::fromAnsiString(QStringLiteral("blob")),
        Variant::fromWord(65535),
        Variant::fromByte(200),
        Variant(QStringLiteral("12")),
    };
    const TFieldType types[] = {
        ftUnknown,  ftString, ftFixedChar, ftWideString, ftSmallint, ftInteger,   ftWord,
        ftShortint, ftByte,   ftLongWord,  ftLargeint,   ftBoolean,  ftFloat,     ftSingle,
        ftCurrency, ftBCD,    ftDate,      ftTime,       ftDateTime, ftTimeStamp, ftMemo,
        ftWideMemo, ftBlob,   ftGraphic,   ftAutoInc,
    };
    for (const TFieldType type : types) {
        // Size 5 makes the string types cut "abcdefgh" while "ab" fits whole. The field is built
        // without an owner, since convert is called on it directly.
        const TField field(nullptr, QStringLiteral("CAMPO"), type, 5);
        for (const Variant& value : values) {
            const std::string copied = described([&] { return field.convert(value); });
            // The move may empty its source, so it works on a fresh copy and the shared value
            // stays intact for the types still to come.
            Variant moved = value;
            EXPECT_EQ(copied, described([&] { return field.convert(std::move(moved)); }))
                << "type " << int(type) << " value " << value.toStringOrEmpty().toStdString();
        }
    }
}

} // namespace

namespace {

// The stored date-time text of SQLite, written and read back, at the edges of its fields.
TEST(SqlValues, DateTimeTextRoundTrip)
{
    const struct {
        int y, m, d, h, n, s, ms;
        const char* text;
    } cases[] = {
        {2024, 3, 5, 10, 20, 30, 456, "2024-03-05 10:20:30.456"},
        {1899, 12, 30, 0, 0, 0, 0, "1899-12-30 00:00:00.000"},
        {1, 1, 1, 23, 59, 59, 999, "0001-01-01 23:59:59.999"},
        {9999, 12, 31, 12, 0, 0, 7, "9999-12-31 12:00:00.007"},
    };
    for (const auto& c : cases) {
        // Days before 30 December 1899 are negative, and their time of day counts away from zero,
        // so it is subtracted. For 0001-01-01 23:59:59.999 the sign is -1; for day zero itself and
        // for later dates the time is added.
        const TDateTime dt = rtl::encodeDate(c.y, c.m, c.d) +
                             (c.y < 1900 && !(c.y == 1899 && c.m == 12 && c.d == 30) ? -1 : 1) *
                                 rtl::encodeTime(c.h, c.n, c.s, c.ms);
        EXPECT_EQ(datacore::sqlvalues::dateTimeText(dt), QString::fromLatin1(c.text)) << c.text;
        TDateTime back = 0;
        // The parsed value is compared through its text, which avoids an exact comparison of
        // floating-point days. The assertion stops the test when parsing fails, as back would
        // still hold its initial 0.
        ASSERT_TRUE(datacore::sqlvalues::parseDateTimeText(QString::fromLatin1(c.text), back));
        EXPECT_EQ(datacore::sqlvalues::dateTimeText(back), QString::fromLatin1(c.text));
    }
}

} // namespace
