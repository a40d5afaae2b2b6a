// Host parameter string split into items, "AND" items moved out; the version;date split of
// the ninth load parameter.
#include <gtest/gtest.h>

#include "plugin/SepararParametros.h"

namespace {

struct SplitCase {
    const char* input;
    QStringList items;
    const char* hpv;
};

class SepararParametrosTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SepararParametrosTest, SplitsAndMovesAndItems)
{
    const SplitCase& c = GetParam();
    QString hpv = QString::fromUtf8(c.input);
    const QStringList items = cbp::SepararParametros(hpv);
    EXPECT_EQ(items, c.items) << c.input;
    EXPECT_EQ(hpv, QString::fromUtf8(c.hpv)) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SepararParametrosTest,
    ::testing::Values(
        SplitCase{"A1 \"AND COD_EMPL = 5\"  B2", {"A1", "B2"}, "AND COD_EMPL = 5"},
        SplitCase{"X \"AND A = 1\" and b = 2", {"X", "b", "=", "2"}, "AND A = 1"},
        SplitCase{"\"unterminated", {"", "unterminated"}, ""},
        SplitCase{" lead", {"", "lead"}, ""},
        SplitCase{"one", {"one"}, ""},
        SplitCase{"Anderson x", {"x"}, "Anderson"},
        SplitCase{"\"two words\" \"AND X\" \"and Y\"", {"two words"}, "AND X"},
        SplitCase{"a\tb c", {"a\tb", "c"}, ""},
        SplitCase{"ab\"cd ef", {"ab\"cd", "ef"}, ""},
        SplitCase{"rep rep", {"rep", "rep"}, ""}));

TEST(SepararParametros, LongTextsAreSplitWhole)
{
    QString hpv;
    for (int i = 0; i < 11000; ++i)
        hpv += QStringLiteral("w%1 ").arg(i % 10);
    hpv += QStringLiteral("\"AND Z = 1\"");
    ASSERT_GE(hpv.size(), 32768);
    const QStringList items = cbp::SepararParametros(hpv);
    EXPECT_EQ(items.size(), 11000);
    EXPECT_EQ(hpv, QStringLiteral("AND Z = 1"));
}

TEST(SepararVersionCliente, SplitsAtTheFirstTwoSemicolons)
{
    struct Row { const char* in; const char* version; const char* fecha; };
    const Row rows[] = {
        {"ab;cd", "ab", "cd"}, {"ab;", "ab", ""}, {"a;b;c", "a", "b"},
        {"solo", "solo", ""},  {"", "", ""},      {";x", "", "x"},
    };
    for (const Row& r : rows) {
        const auto v = cbp::SepararVersionCliente(QString::fromUtf8(r.in));
        EXPECT_EQ(v.version, QString::fromUtf8(r.version)) << r.in;
        EXPECT_EQ(v.fecha, QString::fromUtf8(r.fecha)) << r.in;
    }
}

} // namespace
