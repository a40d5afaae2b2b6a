/*
 * Names field types and sorts them into string, integer, float, date-time, memo and blob families,
 * without any state. No type is in two families, and ftUnknown and ftBoolean are in none, so a
 * caller testing family after family needs a branch for those two.
 */
#include "datacore/fieldtype.h"

namespace datacore {

QString fieldTypeName(TFieldType type)
{
    // Indexed by the enum's value, so the order must match TFieldType: ftSmallint is 4 and
    // names[4] is "ftSmallint". A type inserted in one list alone shifts the later names.
    static const char* const names[] = {"ftUnknown",  "ftString",   "ftFixedChar", "ftWideString",
                                        "ftSmallint", "ftInteger",  "ftWord",      "ftShortint",
                                        "ftByte",     "ftLongWord", "ftLargeint",  "ftBoolean",
                                        "ftFloat",    "ftSingle",   "ftCurrency",  "ftBCD",
                                        "ftDate",     "ftTime",     "ftDateTime",  "ftTimeStamp",
                                        "ftMemo",     "ftWideMemo", "ftBlob",      "ftGraphic",
                                        "ftAutoInc"};
    const int i = static_cast<int>(type);
    if (i < 0 || i >= static_cast<int>(std::size(names)))
        return QStringLiteral("ftUnknown");
    return QString::fromLatin1(names[i]);
}

bool isStringType(TFieldType type)
{
    return type == ftString || type == ftFixedChar || type == ftWideString;
}

bool isIntegerType(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftShortint:
    case ftByte:
    case ftLongWord:
    case ftLargeint:
    case ftAutoInc:
        return true;
    default:
        return false;
    }
}

bool isFloatType(TFieldType type)
{
    return type == ftFloat || type == ftSingle || type == ftCurrency || type == ftBCD;
}

bool isDateTimeType(TFieldType type)
{
    return type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp;
}

bool isMemoType(TFieldType type)
{
    // Memos are not string types; code handling text must test both.
    return type == ftMemo || type == ftWideMemo;
}

bool isBlobType(TFieldType type)
{
    return type == ftBlob || type == ftGraphic;
}

} // namespace datacore
