#pragma once

#include <QDateTime>
#include <QtGlobal>

#include "rtl/export.h"

// The platform date-time: whole days since 1899-12-30, fraction = time of day. For a negative
// value the fraction still counts forward from midnight (-1.25 is 1899-12-29 06:00).
using TDateTime = double;

namespace rtl {

constexpr double kMsecsPerDay = 86400000.0;
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

CBP_EXPORT bool isLeapYear(int year); // Gregorian
CBP_EXPORT int daysInMonth(int year, int month);

// Raise EConvertError "Invalid argument to date encode" / "... time encode" when invalid.
CBP_EXPORT TDateTime encodeDate(int year, int month, int day);
CBP_EXPORT TDateTime encodeTime(int hour, int minute, int second, int msec);
CBP_EXPORT bool tryEncodeDate(int year, int month, int day, TDateTime& out);
CBP_EXPORT bool tryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
CBP_EXPORT TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second,
                                    int msec);
// A date and a time of day as one value; before 1899-12-30 the time is subtracted, so that it
// still counts forward from midnight.
CBP_EXPORT TDateTime composeDateTime(TDateTime date, TDateTime time);

// Decoding ignores the other part. The value is rounded to the nearest millisecond first, as
// the runtime does, so a time within half a millisecond of midnight decodes as the next day's
// 00:00:00.000. A value outside years 1..9999 (or not finite) decodes as 0/0/0 and 00:00.
CBP_EXPORT void decodeDate(TDateTime value, quint16& year, quint16& month, quint16& day);
CBP_EXPORT void decodeTime(TDateTime value, quint16& hour, quint16& minute, quint16& second,
                           quint16& msec);
CBP_EXPORT int dayOfWeek(TDateTime value); // 1 = Sunday ... 7 = Saturday (0 out of range)

CBP_EXPORT TDateTime now();                   // local date-time
CBP_EXPORT TDateTime today();                 // local date, time 0
CBP_EXPORT TDateTime dateOf(TDateTime value); // time of day dropped
CBP_EXPORT TDateTime timeOf(TDateTime value); // date part dropped, in [0, 1)

// Invalid QDateTime/QDate for a value outside years 1..9999; an invalid input gives 0.
// fromQDateTime takes the date and time as the value shows them (no time-zone shift); a year
// outside 1..9999 raises EConvertError "Invalid argument to date encode".
CBP_EXPORT QDateTime toQDateTime(TDateTime value); // local time
CBP_EXPORT TDateTime fromQDateTime(const QDateTime& value);
CBP_EXPORT QDate toQDate(TDateTime value);
CBP_EXPORT TDateTime fromQDate(const QDate& value);

} // namespace rtl
