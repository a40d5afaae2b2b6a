#pragma once

#include <QString>

#include "rtl/formatsettings.h"

namespace rtl {

// The runtime's number pattern language: 0 # . , E+ E- e+ e- ';' sections, quoted literals;
// rounding half away from zero at the last shown digit; an empty pattern (or more than 18
// integer digits outside scientific form) gives the 15-digit general form.
CBP_EXPORT QString formatFloat(const QString& pattern, long double value,
                               const FormatSettings& fs = formatSettings());

// General form, 15 significant digits, shortest text, exponent form for very large or small
// values (the runtime's FloatToStr). The digits are rounded from the same 18-digit decimal
// the patterns use, so both agree on halfway cases.
CBP_EXPORT QString floatToStr(long double value, const FormatSettings& fs = formatSettings());

} // namespace rtl
