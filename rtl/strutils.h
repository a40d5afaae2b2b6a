#pragma once

#include <QString>

#include "rtl/export.h"

namespace rtl {

// The runtime's Trim family: removes every character up to and including the blank (control
// characters too), not Unicode white space in general.
CBP_EXPORT QString trim(const QString& s);
CBP_EXPORT QString trimLeft(const QString& s);
CBP_EXPORT QString trimRight(const QString& s);
// UpperCase/LowerCase of the runtime: only the letters a to z change.
CBP_EXPORT QString upperAscii(const QString& s);
CBP_EXPORT QString lowerAscii(const QString& s);

} // namespace rtl
