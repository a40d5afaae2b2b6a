// The typed column store under the dataset buffer: every value comes back with its variant type
// and value, whether it is of the column's own type, of another type or Null, after edits of
// text cells to longer and shorter texts and after rows are removed.
#include <gtest/gtest.h>

#include "host/data/columnstore.h"
#include "host/data/sclientdataset.h"

namespace {

using hostfw::ColumnStore;
using rtl::Variant;

void expectSame(const Variant& got, const Variant& want, const char* what)
{
    EXPECT_EQ(got.type(), want.type()) << what;
    if (!want.isEmptyOrNull()) {
        EXPECT_TRUE(got == want) << what << ": " << got.toString().toStdString();
    }
}

TEST(ColumnStore, EveryTypeComesBackExactly)
{
    const struct {
        TFieldType type;
        Variant value;
    } cases[] = {
        {ftString, Variant(QStringLiteral("Ñandú €"))},
        {ftMemo, Variant(QString(5000, QLatin1Char('x')))},
        {ftWideString, Variant(QString(QChar(0xD800)) + QStringLiteral("x"))}, // lone surrogate
        {ftSmallint, Variant::fromSmallint(-32768)},
        {ftInteger, Variant(2147483647)},
        {ftAutoInc, Variant(7)},
        {ftWord, Variant::fromWord(65535)},
        {ftShortint, Variant::fromShortInt(-128)},
        {ftByte, Variant::fromByte(255)},
        {ftLongWord, Variant::fromLongWord(4294967295u)},
        {ftLargeint, Variant(qint64(-9223372036854775807LL))},
        {ftBoolean, Variant(true)},
        {ftFloat, Variant(0.1 + 0.2)},
        {ftSingle, Variant::fromSingle(1.1f)},
        {ftCurrency, Variant(rtl::Currency::fromScaled(-123456789))},
        {ftDate, Variant::fromDate(45000.0)},
        {ftDateTime, Variant::fromDate(45000.123456789)},
        {ftBlob, Variant::fromAnsiString(QString::fromLatin1("\x00\x01\xff\x80z", 5))},
        {ftUnknown, Variant::fromUInt64(18446744073709551615ull)},
    };
    for (const auto& c : cases) {
        const std::string what = hostfw::fieldTypeName(c.type).toStdString();
        ColumnStore col(ColumnStore::nativeTypeFor(c.type));
        col.append(c.value);
        col.appendNull();
        col.append(Variant());                            // Empty is kept as Null
        col.append(Variant(QStringLiteral("otro tipo"))); // not the column's type
        col.append(Variant(12));
        ASSERT_EQ(col.size(), 5);
        expectSame(col.get(0), c.value, what.c_str());
        expectSame(col.get(1), Variant::null(), what.c_str());
        expectSame(col.get(2), Variant::null(), what.c_str());
        expectSame(col.get(3), Variant(QStringLiteral("otro tipo")), what.c_str());
        expectSame(col.get(4), Variant(12), what.c_str());
        // Overwrite, then remove a row before the ones of another type.
        col.set(1, c.value);
        col.set(0, Variant::null());
        col.erase(0);
        ASSERT_EQ(col.size(), 4);
        expectSame(col.get(0), c.value, what.c_str());
        expectSame(col.get(2), Variant(QStringLiteral("otro tipo")), what.c_str());
        expectSame(col.get(3), Variant(12), what.c_str());
        EXPECT_TRUE(col.isNull(1)) << what;
    }
}

TEST(ColumnStore, TextCellsEditedToOtherLengths)
{
    ColumnStore col(ColumnStore::nativeTypeFor(ftString));
    for (const char* s : {"uno", "dos", "tres"})
        col.append(Variant(s));
    col.set(1, Variant("DOS"));           // same length
    col.set(0, Variant("uno mas largo")); // longer
    col.set(2, Variant(""));              // shorter, empty but not Null
    EXPECT_EQ(col.get(0).toString(), QStringLiteral("uno mas largo"));
    EXPECT_EQ(col.get(1).toString(), QStringLiteral("DOS"));
    EXPECT_FALSE(col.isNull(2));
    EXPECT_EQ(col.get(2).toString(), QString());
    col.clear();
    EXPECT_EQ(col.size(), 0);
}

// Room made for a guess of the rows that was far too high (a reader's estimate) is given back
// by squeeze(); text room is made at the length per row held so far.
TEST(ColumnStore, RoomForAWrongGuessIsGivenBack)
{
    const std::pair<TFieldType, Variant> cases[] = {{ftInteger, Variant(7)},
                                                    {ftFloat, Variant(1.5)},
                                                    {ftString, Variant("diez bytes")}};
    for (const auto& [type, value] : cases) {
        SCOPED_TRACE(int(type));
        ColumnStore col(ColumnStore::nativeTypeFor(type));
        col.append(value);
        col.reserve(100000);
        EXPECT_GE(col.memoryUsed(), size_t(100000) * (type == ftString ? 20 : 8));
        for (int i = 0; i < 9; ++i)
            col.append(value);
        col.squeeze();
        EXPECT_LT(col.memoryUsed(), size_t(4096));
        ASSERT_EQ(col.size(), 10);
        expectSame(col.get(9), value, "after squeeze");
    }
}

// A dataset buffer of many rows keeps far less than a variant per cell.
TEST(ColumnStore, DatasetRowsHeldCompactly)
{
    hostfw::DataPacket p;
    p.fields = {{"N", ftInteger}, {"V", ftFloat}, {"S", ftString, 20}, {"D", ftDate}};
    const int rows = 20000;
    for (int i = 0; i < rows; ++i)
        p.rows.push_back({Variant(i), Variant(i * 0.5), Variant(QString::number(i)),
                          Variant::fromDate(45000 + i % 30)});
    ColumnStore n(ColumnStore::nativeTypeFor(ftInteger));
    ColumnStore s(ColumnStore::nativeTypeFor(ftString));
    for (const auto& r : p.rows) {
        n.append(r[0]);
        s.append(r[2]);
    }
    EXPECT_LT(n.memoryUsed() + s.memoryUsed(), size_t(rows) * 2 * 24);
    SClientDataSet cds;
    cds.setData(std::move(p));
    EXPECT_EQ(cds.recordCount(), rows);
    cds.setRecNo(rows);
    EXPECT_EQ(cds.fieldByName("N")->asInteger(), rows - 1);
    EXPECT_EQ(cds.fieldByName("S")->asString(), QString::number(rows - 1));
    EXPECT_DOUBLE_EQ(cds.fieldByName("V")->asFloat(), (rows - 1) * 0.5);
}

} // namespace
