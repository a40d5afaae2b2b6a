#pragma once

#include <QString>

#include "rtl/export.h"

// The platform's field-type enumeration, shared by fields, parameters and data packets.
enum TFieldType {
    ftUnknown,
    ftString,
    ftFixedChar,
    ftWideString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftShortint,
    ftByte,
    ftLongWord,
    ftLargeint,
    ftBoolean,
    ftFloat,
    ftSingle,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftTimeStamp,
    ftMemo,
    ftWideMemo,
    ftBlob,
    ftGraphic,
    ftAutoInc,
};

namespace datacore {

CBP_EXPORT QString fieldTypeName(TFieldType type); // "ftString", ...
CBP_EXPORT bool isStringType(TFieldType type);     // string, fixed, wide string
CBP_EXPORT bool isIntegerType(TFieldType type);    // every integer kind, auto-increment included
CBP_EXPORT bool isFloatType(TFieldType type);      // float, single, currency, BCD
CBP_EXPORT bool isDateTimeType(TFieldType type);   // date, time, date-time, time stamp
CBP_EXPORT bool isMemoType(TFieldType type);       // memo, wide memo
CBP_EXPORT bool isBlobType(TFieldType type);       // blob, graphic

} // namespace datacore
