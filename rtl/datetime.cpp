/*
 * Converts between calendar fields, Qt's date types and a TDateTime whose whole part counts days
 * from 1899-12-30 and whose fraction is the time of day. Decoding goes through splitValue, which
 * yields a day number and milliseconds; composeDateTime joins the two parts when encoding. On
 * negative days the fraction is subtracted from the whole part, and both functions must agree on
 * this. Values that cannot be decoded give zeros or null Qt values, while encodeDate and
 * encodeTime raise EConvertError.
 */
#include "rtl/datetime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "rtl/errors.h"

namespace rtl {
namespace {

constexpr qint64 kMsecsPerDayInt = 86400000;
constexpr qint64 kUnixEpochSerial = 25569; // 1970-01-01
constexpr qint64 kMinSerial = -693593;     // 0001-01-01
constexpr qint64 kMaxSerial = 2958465;     // 9999-12-31

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil algorithms).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // The year is taken to start in March, so the leap day falls at its end. For 1970-01-01 this
    // gives y = 1969, era = 4, yoe = 369, doy = 306 and doe = 135080, and the result is 584388 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

void civilFromDays(qint64 z, int& year, int& month, int& day)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Taking out the leap days first lets a plain division by 365 find the year; the last term
    // keeps the final day of the 400-year era, doe = 146096, in year 399 instead of 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<qint64>(yoe) + era * 400 + (month <= 2));
}

// The runtime's split of a date-time: round the whole value to milliseconds (in extended
// precision, ties to even as the FPU does), the day truncated toward zero, the time of day
// from the absolute remainder. False outside years 1..9999.
bool splitValue(TDateTime value, qint64& serial, qint64& msOfDay)
{
    if (!std::isfinite(value))
        return false;
    const long double ms = std::nearbyint(static_cast<long double>(value) * kMsecsPerDayInt);
    // The limit is tested on the floating value, because the cast below is defined only when the
    // number fits in 64 bits.
    if (std::fabs(ms) > static_cast<long double>(kMaxSerial + 2) * kMsecsPerDayInt)
        return false;
    const qint64 total = static_cast<qint64>(ms);
    // For -1.25 total is -108000000, so serial is -1 and msOfDay is 21600000, which is 06:00 on
    // 1899-12-29.
    serial = total / kMsecsPerDayInt;
    msOfDay = std::llabs(total) % kMsecsPerDayInt;
    return serial >= kMinSerial && serial <= kMaxSerial;
}

} // namespace

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool tryEncodeDate(int year, int month, int day, TDateTime& out)
{
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month))
        return false;
    const qint64 serial = daysFromCivil(year, static_cast<unsigned>(month),
                                        static_cast<unsigned>(day)) +
                          kUnixEpochSerial;
    out = static_cast<TDateTime>(serial);
    return true;
}

bool tryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out)
{
    // Neither 24:00 nor second 60 is accepted, so the result stays below one day.
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 ||
        msec < 0 || msec >= 1000)
        return false;
    const qint64 ms = ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
    out = static_cast<TDateTime>(ms) / kMsecsPerDay;
    return true;
}

TDateTime encodeDate(int year, int month, int day)
{
    TDateTime out = 0;
    if (!tryEncodeDate(year, month, day, out))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return out;
}

TDateTime encodeTime(int hour, int minute, int second, int msec)
{
    TDateTime out = 0;
    if (!tryEncodeTime(hour, minute, second, msec, out))
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return out;
}

TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    return composeDateTime(encodeDate(year, month, day), encodeTime(hour, minute, second, msec));
}

TDateTime composeDateTime(TDateTime date, TDateTime time)
{
    // Only the whole part of date and the fraction of time are used. Date -2 with time 0.75 gives
    // -2.75, which splitValue reads back as day -2 at 18:00.
    const double whole = std::trunc(date);
    const double fraction = std::fabs(time - std::trunc(time));
    return date < 0 ? whole - fraction : whole + fraction;
}

void decodeDate(TDateTime value, quint16& year, quint16& month, quint16& day)
{
    qint64 serial = 0;
    qint64 ms = 0;
    // Zeros mark a value outside the range; toQDate relies on the year being 0 in that case.
    year = month = day = 0;
    if (!splitValue(value, serial, ms))
        return;
    int y = 0, m = 0, d = 0;
    civilFromDays(serial - kUnixEpochSerial, y, m, d);
    year = static_cast<quint16>(y);
    month = static_cast<quint16>(m);
    day = static_cast<quint16>(d);
}

void decodeTime(TDateTime value, quint16& hour, quint16& minute, quint16& second, quint16& msec)
{
    qint64 serial = 0;
    qint64 ms = 0;
    hour = minute = second = msec = 0;
    if (!splitValue(value, serial, ms))
        return;
    msec = static_cast<quint16>(ms % 1000);
    ms /= 1000;
    second = static_cast<quint16>(ms % 60);
    ms /= 60;
    minute = static_cast<quint16>(ms % 60);
    hour = static_cast<quint16>(ms / 60);
}

// Returns 1 for Sunday to 7 for Saturday, and 0 for a value outside the range. Adding 7 after the
// first remainder keeps days before 1899-12-30 from going negative, so serial -7 also gives 7.
int dayOfWeek(TDateTime value)
{
    qint64 serial = 0;
    qint64 ms = 0;
    if (!splitValue(value, serial, ms))
        return 0;
    // Serial 0 (1899-12-30) was a Saturday.
    return static_cast<int>(((serial + 6) % 7 + 7) % 7) + 1;
}

TDateTime now()
{
    // localtime_r keeps the zone it loaded; QDateTime::currentDateTime() re-reads it every call,
    // which showed up in the error log's hot path.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // A leap second can appear as tm_sec 60, which encodeTime would refuse with an exception, so
    // it is held at 59.
    return composeDateTime(encodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                           encodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                                      static_cast<int>(ts.tv_nsec / 1000000)));
}

TDateTime today()
{
    return fromQDate(QDate::currentDate());
}

TDateTime dateOf(TDateTime value)
{
    return std::trunc(value);
}

TDateTime timeOf(TDateTime value)
{
    // The sign is dropped, so -1.25 gives 0.25, the same 06:00 that splitValue finds.
    return std::fabs(value - std::trunc(value));
}

QDateTime toQDateTime(TDateTime value)
{
    qint64 serial = 0;
    qint64 ms = 0;
    if (!splitValue(value, serial, ms))
        return {};
    // toQDate splits the same value again, so date and time share one rounding: a positive value
    // within half a millisecond of midnight moves to the next day at 00:00.
    return QDateTime(toQDate(value), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

TDateTime fromQDateTime(const QDateTime& value)
{
    if (!value.isValid())
        return 0;
    const TDateTime time = value.time().msecsSinceStartOfDay() / kMsecsPerDay;
    return composeDateTime(fromQDate(value.date()), time);
}

QDate toQDate(TDateTime value)
{
    quint16 y = 0, m = 0, d = 0;
    decodeDate(value, y, m, d);
    if (y == 0)
        return {};
    return QDate(y, m, d);
}

TDateTime fromQDate(const QDate& value)
{
    if (!value.isValid())
        return 0;
    // A valid QDate whose year lies outside the encoder's bounds raises EConvertError from here.
    return encodeDate(value.year(), value.month(), value.day());
}

} // namespace rtl
