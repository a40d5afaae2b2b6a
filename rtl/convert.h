#pragma once

#include <QString>

#include "rtl/currency.h"
#include "rtl/formatsettings.h"

namespace rtl {

// Text to number as the runtime does it; failures raise EConvertError
// ("'<text>' is not a valid floating point value", "'<text>' is not a valid integer value").
// Leading and trailing blanks are allowed; the decimal separator is fs.decimalSeparator and
// no thousands separator is accepted.
CBP_EXPORT long double strToFloat(const QString& text, const FormatSettings& fs = formatSettings());
CBP_EXPORT bool tryStrToFloat(const QString& text, long double& out,
                              const FormatSettings& fs = formatSettings());
CBP_EXPORT Currency strToCurr(const QString& text, const FormatSettings& fs = formatSettings());
// Decimal, or hexadecimal with '$' or '0x'; out of the 32-bit range is an error.
CBP_EXPORT int strToInt(const QString& text);
CBP_EXPORT bool tryStrToInt(const QString& text, int& out);
CBP_EXPORT qint64 strToInt64(const QString& text);
CBP_EXPORT bool tryStrToInt64(const QString& text, qint64& out);

// The runtime's Round: half to even; raises EInvalidOp outside the 64-bit range.
CBP_EXPORT qint64 roundHalfEven(long double value);
// Trunc toward zero; raises EInvalidOp outside the 64-bit range.
CBP_EXPORT qint64 truncToInt64(long double value);

} // namespace rtl
