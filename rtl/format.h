#pragma once

#include <initializer_list>

#include <QList>
#include <QString>

#include "rtl/formatsettings.h"
#include "rtl/variant.h"

namespace rtl {

// The runtime's Format for the specifiers the system writes: %s, %d, %.Nd (zero-padded to at
// least N digits), %x (upper-case hex), %f/%.Nf (two decimals by default, fs.decimalSeparator,
// ties away from zero), %% ; "%[index:][-][width][.precision]type", where index, width and
// precision may be '*' (taken from the next argument). %.Ns keeps at most N characters.
// Arguments: strings for %s, integer kinds for %d/%x, any number for %f. A wrong argument kind
// or an unknown specifier raises EConvertError
// "Format '<fmt>' invalid or incompatible with argument"; too few arguments raise
// EConvertError "No argument for format '<fmt>'".
CBP_EXPORT QString format(const QString& fmt, std::initializer_list<Variant> args,
                          const FormatSettings& fs = formatSettings());
CBP_EXPORT QString format(const QString& fmt, const QList<Variant>& args,
                          const FormatSettings& fs = formatSettings());

} // namespace rtl
