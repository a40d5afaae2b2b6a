#pragma once

#include <QString>

#include "rtl/datetime.h"
#include "rtl/formatsettings.h"

namespace rtl {

// The runtime's date-time pattern language: d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy
// h hh n nn s ss z zzz t tt c am/pm a/p ampm / : 'literal' "literal"; m after h means minutes.
// An empty pattern formats as "c" (short date, then long time when the time is not zero).
CBP_EXPORT QString formatDateTime(const QString& pattern, TDateTime value,
                                  const FormatSettings& fs = formatSettings());

CBP_EXPORT QString dateToStr(TDateTime value, const FormatSettings& fs = formatSettings());
CBP_EXPORT QString dateTimeToStr(TDateTime value, const FormatSettings& fs = formatSettings());

// Parses by the order of fs.shortDateFormat (d/m/y etc.) and fs.dateSeparator. Two numbers give
// a date in the current year; a two-digit year uses the century window. EConvertError
// "'<text>' is not a valid date" otherwise.
CBP_EXPORT TDateTime strToDate(const QString& text, const FormatSettings& fs = formatSettings());
CBP_EXPORT bool tryStrToDate(const QString& text, TDateTime& out,
                             const FormatSettings& fs = formatSettings());

} // namespace rtl
