// A fetched value moved into a field gives what converting a copy gives: same type, same
// value, same error; Null and Empty give Null, strings are cut at the field's size.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "host/data/field.h"
#include "rtl/errors.h"

namespace {

using rtl::Variant;

std::string described(const std::function<Variant()>& f)
{
    try {
        const Variant v = f();
        return std::to_string(v.type()) + ":" + v.toStringOrEmpty().toStdString();
    } catch (const rtl::Exception& e) {
        return "error: " + e.message().toStdString();
    }
}

TEST(FieldConvert, MovingGivesWhatCopyingGives)
{
    const double inf = std::numeric_limits<double>::infinity();
    const Variant values[] = {
        Variant(), Variant::null(), Variant(QStringLiteral("abcdefgh")),
        Variant(QStringLiteral("ab")),
        Variant(42), Variant::fromSmallint(7), Variant(qint64(1) << 40), Variant(2.75),
        Variant(inf), Variant::fromSingle(1.5f), Variant::fromDate(45300.0),
        Variant::fromDate(45300.25), Variant(rtl::Currency::fromScaled(15000)), Variant(true),
        Variant::fromAnsiString(QStringLiteral("blob")), Variant::fromWord(65535),
        Variant::fromByte(200), Variant(QStringLiteral("12")),
    };
    const TFieldType types[] = {
        ftUnknown, ftString, ftFixedChar, ftWideString, ftSmallint, ftInteger, ftWord,
        ftShortint, ftByte, ftLongWord, ftLargeint, ftBoolean, ftFloat, ftSingle, ftCurrency,
        ftBCD, ftDate, ftTime, ftDateTime, ftTimeStamp, ftMemo, ftWideMemo, ftBlob, ftGraphic,
        ftAutoInc,
    };
    for (const TFieldType type : types) {
        const TField field(nullptr, QStringLiteral("CAMPO"), type, 5);
        for (const Variant& value : values) {
            const std::string copied = described([&] { return field.convert(value); });
            Variant moved = value;
            EXPECT_EQ(copied, described([&] { return field.convert(std::move(moved)); }))
                << "type " << int(type) << " value " << value.toStringOrEmpty().toStdString();
        }
    }
}

} // namespace
