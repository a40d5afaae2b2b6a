#pragma once

#include <QString>

#include "rtl/datetime.h"
#include "rtl/formatsettings.h"

namespace rtl {

// The runtime's date-time pattern language: d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy
// h hh n nn s ss z zzz t tt c am/pm a/p ampm / : 'literal' "literal". m after h means minutes
// (separators and quoted text between them do not count); y and yy give two digits, yyy and
// yyyy four. Specifiers are case-insensitive; am/pm and a/p print in the case written. An empty
// pattern formats as "c" (short date, then long time when h:n:s is not zero).
CBP_EXPORT QString formatDateTime(const QString& pattern, TDateTime value,
                                  const FormatSettings& fs = formatSettings());

// Short date format; long time format; "c".
CBP_EXPORT QString dateToStr(TDateTime value, const FormatSettings& fs = formatSettings());
CBP_EXPORT QString timeToStr(TDateTime value, const FormatSettings& fs = formatSettings());
CBP_EXPORT QString dateTimeToStr(TDateTime value, const FormatSettings& fs = formatSettings());

// Parses by the order of fs.shortDateFormat (its first d, m or y letter picks d/m/y, m/d/y or
// y/m/d) and fs.dateSeparator; blanks around the numbers are allowed. Two numbers give a date
// in the current year (day and month in the format's order); a year of one or two digits uses
// fs.twoDigitYearCenturyWindow. EConvertError "'<text>' is not a valid date" otherwise.
CBP_EXPORT TDateTime strToDate(const QString& text, const FormatSettings& fs = formatSettings());
CBP_EXPORT bool tryStrToDate(const QString& text, TDateTime& out,
                             const FormatSettings& fs = formatSettings());

} // namespace rtl
