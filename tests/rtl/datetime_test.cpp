// Date-time values of the runtime: day serials, encode/decode with their errors, negative
// values, millisecond rounding, day of week and the bridges to Qt's date types.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QDateTime>

#include "rtl/datetime.h"
#include "rtl/errors.h"

namespace {

// One calendar date with its day serial and weekday, used to check the conversions in both
// directions.
struct DateRow {
    int year, month, day;
    double serial;
    int dayOfWeek; // 1 = Sunday
};

// Serial 0 is Saturday 1899-12-30 and earlier days are negative. 1900-02-28 and 1900-03-01 are 60
// and 61, so 1900 has no leap day. The 1582 and 1752 rows lie beside historical calendar switches
// and must still agree with QDate, which applies the Gregorian rules to all years.
const DateRow kDates[] = {
    {1, 1, 1, -693593, 2},   {1582, 10, 4, -115869, 2},  {1752, 9, 2, -53809, 7},
    {1899, 12, 29, -1, 6},   {1899, 12, 30, 0, 7},       {1900, 1, 1, 2, 2},
    {1900, 2, 28, 60, 4},    {1900, 3, 1, 61, 5},        {1970, 1, 1, 25569, 5},
    {2000, 2, 29, 36585, 3}, {2021, 1, 1, 44197, 6},     {2024, 3, 5, 45356, 3},
    {2100, 3, 1, 73110, 2},  {9999, 12, 31, 2958465, 6},
};

TEST(DateTime, KnownSerialsEncodeDecodeAndWeekday)
{
    for (const DateRow& r : kDates) {
        SCOPED_TRACE(testing::Message() << r.year << '-' << r.month << '-' << r.day);
        EXPECT_EQ(rtl::encodeDate(r.year, r.month, r.day), r.serial);
        quint16 y = 0, m = 0, d = 0;
        // The added 18 hours must not move the date. For serial -1 the composed value is -1.75,
        // which still belongs to day -1, so rounding down to -2 would fail here.
        rtl::decodeDate(rtl::composeDateTime(r.serial, 0.75), y, m, d); // time kept apart
        EXPECT_EQ(y, r.year);
        EXPECT_EQ(m, r.month);
        EXPECT_EQ(d, r.day);
        EXPECT_EQ(rtl::dayOfWeek(r.serial), r.dayOfWeek);
        EXPECT_EQ(rtl::toQDate(r.serial), QDate(r.year, r.month, r.day));
        EXPECT_EQ(rtl::fromQDate(QDate(r.year, r.month, r.day)), r.serial);
    }
}

TEST(DateTime, EveryDayFromYear1To9999RoundTrips)
{
    // Each serial decodes to the day after the previous one, and encodes back.
    double serial = rtl::encodeDate(1, 1, 1);
    // QDate advances separately and serves as the independent reference, so an error shared by
    // encodeDate and decodeDate would still show.
    QDate expected(1, 1, 1);
    const double last = rtl::encodeDate(9999, 12, 31);
    for (; serial <= last; serial += 1, expected = expected.addDays(1)) {
        quint16 y = 0, m = 0, d = 0;
        rtl::decodeDate(serial, y, m, d);
        // ASSERT stops at the first mismatch; the loop covers 3652059 days, and one wrong step
        // could otherwise report a failure for every day after it.
        ASSERT_EQ(QDate(y, m, d), expected) << serial;
        ASSERT_EQ(rtl::encodeDate(y, m, d), serial);
    }
}

TEST(DateTime, InvalidDatesRaiseTheRuntimeError)
{
    // The rows cover missing leap days (1900 is divisible by 100 but not by 400), days and months
    // outside their ranges, years on both sides of 1 to 9999, and negative numbers.
    const int rows[][3] = {{2021, 2, 29}, {2021, 4, 31}, {2021, 1, 0},  {2021, 13, 1},
                           {0, 1, 1},     {10000, 1, 1}, {2021, 0, 5},  {1900, 2, 29},
                           {2021, 1, 32}, {-1, 1, 1},    {2021, -1, 1}, {2021, 6, -3}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r[0] << '-' << r[1] << '-' << r[2]);
        // 123 is a marker: a failed tryEncodeDate must leave the caller's variable as it was.
        double out = 123;
        EXPECT_FALSE(rtl::tryEncodeDate(r[0], r[1], r[2], out));
        EXPECT_EQ(out, 123);
        try {
            rtl::encodeDate(r[0], r[1], r[2]);
            ADD_FAILURE() << "no exception";
        } catch (const rtl::EConvertError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid argument to date encode"));
        }
    }
    EXPECT_EQ(rtl::encodeDate(2024, 2, 29), 45351);
    EXPECT_EQ(rtl::encodeDate(2000, 2, 29), 36585);
}

TEST(DateTime, TimesEncodeDecodeAndInvalidTimes)
{
    const int valid[][4] = {{0, 0, 0, 0},      {0, 0, 0, 1},      {6, 0, 0, 0}, {12, 0, 0, 0},
                            {13, 45, 30, 250}, {23, 59, 59, 999}, {9, 5, 7, 42}};
    for (const auto& r : valid) {
        SCOPED_TRACE(testing::Message() << r[0] << ':' << r[1] << ':' << r[2] << '.' << r[3]);
        const double t = rtl::encodeTime(r[0], r[1], r[2], r[3]);
        // A time is its milliseconds since midnight divided by the 86400000 in a day, so 6:00 is
        // 21600000 / 86400000 = 0.25.
        EXPECT_DOUBLE_EQ(t, (((r[0] * 60 + r[1]) * 60 + r[2]) * 1000 + r[3]) / 86400000.0);
        // The same time is decoded alone and on top of a large serial. Near 45356 a double has
        // steps of about 0.6 microseconds, so the sum may fall just below the exact millisecond,
        // and cutting instead of rounding would give one millisecond too few.
        for (double day : {0.0, 45356.0}) {
            quint16 h = 0, n = 0, s = 0, z = 0;
            rtl::decodeTime(day + t, h, n, s, z);
            EXPECT_EQ(h, r[0]);
            EXPECT_EQ(n, r[1]);
            EXPECT_EQ(s, r[2]);
            EXPECT_EQ(z, r[3]);
        }
    }
    // Each row puts one field just outside its range, so 24:00 is refused rather than read as the
    // next midnight.
    const int invalid[][4] = {{24, 0, 0, 0},   {0, 60, 0, 0}, {0, 0, 60, 0},
                              {0, 0, 0, 1000}, {-1, 0, 0, 0}, {0, 0, 0, -1}};
    for (const auto& r : invalid) {
        double out = 7;
        EXPECT_FALSE(rtl::tryEncodeTime(r[0], r[1], r[2], r[3], out));
        EXPECT_EQ(out, 7);
        try {
            rtl::encodeTime(r[0], r[1], r[2], r[3]);
            ADD_FAILURE() << "no exception for " << r[0] << ':' << r[1];
        } catch (const rtl::EConvertError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid argument to time encode"));
        }
    }
}

TEST(DateTime, TimeIsRoundedToTheNearestMillisecond)
{
    const double ms = 1.0 / 86400000.0;
    const double base = rtl::encodeDateTime(2024, 3, 5, 10, 0, 0, 0);
    struct Row {
        double value;
        int y, m, d, h, n, s, z;
    } rows[] = {
        {base + 0.4 * ms, 2024, 3, 5, 10, 0, 0, 0},
        {base + 0.6 * ms, 2024, 3, 5, 10, 0, 0, 1},
        {base - 0.4 * ms, 2024, 3, 5, 10, 0, 0, 0},
        {base - 0.6 * ms, 2024, 3, 5, 9, 59, 59, 999},
        // Within half a millisecond of midnight: the next day, as the runtime decodes it.
        {45357.0 - 0.3 * ms, 2024, 3, 6, 0, 0, 0, 0},
        {45357.0 - 0.7 * ms, 2024, 3, 5, 23, 59, 59, 999},
    };
    for (const Row& r : rows) {
        quint16 y, m, d, h, n, s, z;
        // Both calls must apply the same rounding. If only the time were rounded, 45357 less 0.3
        // ms would read as 5 March 00:00, a whole day early.
        rtl::decodeDate(r.value, y, m, d);
        rtl::decodeTime(r.value, h, n, s, z);
        EXPECT_EQ(QDate(y, m, d), QDate(r.y, r.m, r.d)) << r.value;
        EXPECT_EQ(QTime(h, n, s, z), QTime(r.h, r.n, r.s, r.z)) << r.value;
    }
}

// The whole part carries the sign and picks the day, while the fraction counts forward from that
// day's midnight. So -1.25 is day -1 (1899-12-29) plus 0.25 of a day, 06:00, and not 18:00 on the
// day before. It follows that -0.25 and 0.25 name the same moment.
TEST(DateTime, NegativeValuesCountTheTimeForwardFromMidnight)
{
    struct Row {
        double value;
        int y, m, d, h, n;
    } rows[] = {
        {-1.25, 1899, 12, 29, 6, 0},  {-0.25, 1899, 12, 30, 6, 0}, {-1.0, 1899, 12, 29, 0, 0},
        {-1.75, 1899, 12, 29, 18, 0}, {-2.5, 1899, 12, 28, 12, 0}, {-693593.5, 1, 1, 1, 12, 0},
        {0.25, 1899, 12, 30, 6, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        quint16 y, m, d, h, n, s, z;
        rtl::decodeDate(r.value, y, m, d);
        rtl::decodeTime(r.value, h, n, s, z);
        EXPECT_EQ(QDate(y, m, d), QDate(r.y, r.m, r.d));
        // The two-argument QTime has zero seconds and milliseconds, so this also checks that s and
        // z come back as 0.
        EXPECT_EQ(QTime(h, n, s, z), QTime(r.h, r.n));
        EXPECT_EQ(rtl::toQDateTime(r.value), QDateTime(QDate(r.y, r.m, r.d), QTime(r.h, r.n)));
    }
    // For a day before serial 0 the time is subtracted: -1 - 0.25. On day 0 it is added, so
    // encoding gives 0.25 and -0.25 does not survive a round trip.
    EXPECT_EQ(rtl::encodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    EXPECT_EQ(rtl::encodeDateTime(1899, 12, 30, 6, 0, 0, 0), 0.25);
    EXPECT_EQ(rtl::composeDateTime(-2, 0.5), -2.5);
    EXPECT_EQ(rtl::composeDateTime(45356.9, 45000.25), 45356.25); // only the parts are kept
    // The date part is cut toward zero, giving -1 where a floor would give -2, and the time part
    // comes back without the sign.
    EXPECT_EQ(rtl::dateOf(-1.25), -1);
    EXPECT_EQ(rtl::timeOf(-1.25), 0.25);
    EXPECT_EQ(rtl::dateOf(45356.75), 45356);
    EXPECT_EQ(rtl::timeOf(45356.75), 0.75);
    EXPECT_EQ(rtl::dayOfWeek(-1.25), 6); // Friday 1899-12-29
}

TEST(DateTime, ValuesOutsideTheYearRangeDecodeAsZero)
{
    // The first two values are the day before 0001-01-01 and the day after 9999-12-31. Converting
    // the huge, NaN or infinite ones to an integer is undefined in C++, so the range has to be
    // tested while the value is still a double.
    const double rows[] = {-693594.0,
                           2958466.0,
                           1e300,
                           -1e300,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()};
    for (double v : rows) {
        // Starting from 1 shows that decodeDate really writes the zeros. The three are unsigned,
        // so their sum is 0 only when each of them is.
        quint16 y = 1, m = 1, d = 1;
        rtl::decodeDate(v, y, m, d);
        EXPECT_EQ(y + m + d, 0) << v;
        EXPECT_EQ(rtl::dayOfWeek(v), 0) << v;
        EXPECT_FALSE(rtl::toQDate(v).isValid()) << v;
        EXPECT_FALSE(rtl::toQDateTime(v).isValid()) << v;
    }
}

TEST(DateTime, QtBridges)
{
    const QDateTime qdt(QDate(2024, 3, 5), QTime(13, 45, 30, 250));
    const double v = rtl::fromQDateTime(qdt);
    EXPECT_DOUBLE_EQ(v, 45356 + rtl::encodeTime(13, 45, 30, 250));
    EXPECT_EQ(rtl::toQDateTime(v), qdt);
    EXPECT_EQ(rtl::toQDateTime(v).timeSpec(), Qt::LocalTime);
    const QDateTime old(QDate(1899, 12, 29), QTime(6, 0));
    EXPECT_EQ(rtl::fromQDateTime(old), -1.25);
    // An invalid QDateTime or QDate becomes 0, which is also the serial of 1899-12-30, so a caller
    // cannot tell the two apart from the result.
    EXPECT_EQ(rtl::fromQDateTime(QDateTime()), 0);
    EXPECT_EQ(rtl::fromQDate(QDate()), 0);
    // This QDate is valid for Qt but lies past year 9999, so it raises instead of giving 0.
    EXPECT_THROW(rtl::fromQDate(QDate(10000, 1, 1)), rtl::EConvertError);
}

TEST(DateTime, NowAndTodayAreLocalTime)
{
    const QDateTime before = QDateTime::currentDateTime();
    const double n = rtl::now();
    const double t = rtl::today();
    const QDateTime after = QDateTime::currentDateTime();
    // Millisecond resolution: now() lies between the two readings taken around it.
    EXPECT_GE(n, rtl::fromQDateTime(before));
    EXPECT_LE(n, rtl::fromQDateTime(after));
    EXPECT_EQ(t, std::trunc(t));
    // Bounding by the dates read before and after keeps the test right even when midnight passes
    // between the calls.
    EXPECT_GE(t, rtl::fromQDate(before.date()));
    EXPECT_LE(t, rtl::fromQDate(after.date()));
}

} // namespace
