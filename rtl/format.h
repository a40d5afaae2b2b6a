#pragma once

#include <initializer_list>

#include <QString>

#include "rtl/variant.h"

namespace rtl {

// The runtime's Format for the specifiers the system writes: %s, %d, %.Nd (zero-padded to at
// least N digits), %x, %f/%.Nf, %% ; a width (%5s, %-5s) is honoured. A wrong argument kind or
// too few arguments raise EConvertError "Format '<fmt>' invalid or incompatible with argument".
CBP_EXPORT QString format(const QString& fmt, std::initializer_list<Variant> args);
CBP_EXPORT QString format(const QString& fmt, const QList<Variant>& args);

} // namespace rtl
