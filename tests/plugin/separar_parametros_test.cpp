// Host parameter string split into items, "AND" items moved out; the version;date split of
// the ninth load parameter.
#include <random>

#include <gtest/gtest.h>

#include "plugin/SepararParametros.h"
#include "rtl/strutils.h"

namespace {

// The splitting rules followed literally, step by step on a shrinking copy of the text (slow
// on long texts, plain to check against the rules): the parser must agree with it.
QStringList splitByTheRules(QString& hpv)
{
    QStringList items;
    QString s = hpv;
    // The test trims but s itself is not trimmed here, so a leading space reaches the scan with an
    // empty token and yields an empty item: " lead" gives "" and "lead". After the first item s is
    // trimmed, except after an unclosed quote.
    while (!rtl::trim(s).isEmpty()) {
        QString token;
        bool done = false;
        for (qsizetype i = 0; i < s.size() && !done; ++i) {
            const QChar c = s[i];
            // A quote opens a quoted item just at the start of a token; later it is an ordinary
            // character, so ab"cd stays one item.
            if (c == u'"' && token.isEmpty()) {
                s.remove(0, 1);
                const qsizetype close = s.indexOf(u'"');
                if (close < 0) {
                    // Without a closing quote an empty item is added and the rest of s is scanned
                    // again as plain text: "unterminated with its quote gives "" and
                    // "unterminated".
                    items.append(QString());
                } else {
                    items.append(rtl::trim(s.left(close)));
                    s = rtl::trim(s.mid(close + 1));
                }
                done = true;
            } else if (c == u' ') {
                items.append(rtl::trim(token));
                // The extra 1 drops the space that ended the token; trim then removes further
                // spaces, so a run of them adds no empty items.
                s = rtl::trim(s.mid(token.size() + 1));
                done = true;
            } else {
                token += c;
                // The token already equals all that is left, so it is the last item. For "ab "
                // this is met at the b, before the trailing space could start another item.
                // Trimming both texts for each character is what makes this version slow.
                if (rtl::trim(token) == rtl::trim(s)) {
                    items.append(rtl::trim(token));
                    s = rtl::trim(s.mid(token.size()));
                    done = true;
                }
            }
        }
        if (!done) {
            items.append(rtl::trim(token));
            s.clear();
        }
    }
    hpv.clear();
    // Walking backwards keeps the unvisited indexes valid after removeAt and leaves the first AND
    // item of the text in hpv, since the last assignment wins. With none, hpv stays empty.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        // A prefix test on an upper-case copy: "and" and "Anderson" match too, and the item keeps
        // its own case.
        if (rtl::upperAscii(items[i]).startsWith(u"AND")) {
            hpv = items[i];
            items.removeAt(i);
        }
    }
    return items;
}

TEST(SepararParametros, AgreesWithTheRulesOnRandomTexts)
{
    // Spaces and quotes stand twice so that they come up more often, and a, n, d in both cases so
    // that AND items form by chance.
    const char16_t alphabet[] = u"  \"\"aAnNdD\tx=\x01";
    const int letters = int(sizeof(alphabet) / sizeof(char16_t)) - 1;
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(20261224);
    for (int n = 0; n < 4000; ++n) {
        QString text;
        const int length = int(rng() % 24);
        for (int i = 0; i < length; ++i)
            text += QChar(alphabet[rng() % letters]);
        // Both splitters overwrite their argument, so each gets a copy and text stays whole for
        // the message.
        QString fast = text;
        QString slow = text;
        const QStringList got = cbp::SepararParametros(fast);
        const QStringList want = splitByTheRules(slow);
        ASSERT_EQ(got, want) << "text: [" << text.toStdString() << "]";
        ASSERT_EQ(fast, slow) << "text: [" << text.toStdString() << "]";
    }
}

struct SplitCase {
    const char* input;
    QStringList items;
    const char* hpv;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SplitCase.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << "[" << c.input << "]";
}

class SepararParametrosTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SepararParametrosTest, SplitsAndMovesAndItems)
{
    const SplitCase& c = GetParam();
    QString hpv = QString::fromUtf8(c.input);
    const QStringList items = cbp::SepararParametros(hpv);
    EXPECT_EQ(items, c.items) << c.input;
    EXPECT_EQ(hpv, QString::fromUtf8(c.hpv)) << c.input;
}

// In the second row the unquoted condition breaks at its spaces: "and" is removed as an AND item
// while b, = and 2 remain, and hpv keeps the earlier "AND A = 1".
INSTANTIATE_TEST_SUITE_P(
    Table, SepararParametrosTest,
    ::testing::Values(SplitCase{"A1 \"AND COD_EMPL = 5\"  B2", {"A1", "B2"}, "AND COD_EMPL = 5"},
                      SplitCase{"X \"AND A = 1\" and b = 2", {"X", "b", "=", "2"}, "AND A = 1"},
                      SplitCase{"\"unterminated", {"", "unterminated"}, ""},
                      SplitCase{" lead", {"", "lead"}, ""}, SplitCase{"one", {"one"}, ""},
                      SplitCase{"Anderson x", {"x"}, "Anderson"},
                      SplitCase{"\"two words\" \"AND X\" \"and Y\"", {"two words"}, "AND X"},
                      SplitCase{"a\tb c", {"a\tb", "c"}, ""},
                      SplitCase{"ab\"cd ef", {"ab\"cd", "ef"}, ""},
                      SplitCase{"rep rep", {"rep", "rep"}, ""}),
    // Stable names: ctest runs each case by name, and the default one prints pointers.
    [](const ::testing::TestParamInfo<SplitCase>& p) { return "Case" + std::to_string(p.index); });

TEST(SepararParametros, LongTextsAreSplitWhole)
{
    // 11,000 words of 3 characters and the 11 of the quoted item make 33,011, beyond what a signed
    // 16-bit length can hold.
    QString hpv;
    for (int i = 0; i < 11000; ++i)
        hpv += QStringLiteral("w%1 ").arg(i % 10);
    hpv += QStringLiteral("\"AND Z = 1\"");
    ASSERT_GE(hpv.size(), 32768);
    const QStringList items = cbp::SepararParametros(hpv);
    EXPECT_EQ(items.size(), 11000);
    EXPECT_EQ(hpv, QStringLiteral("AND Z = 1"));
}

TEST(SepararParametros, ManyItemsAndManyAndItems)
{
    // Half a million characters in one pass: 100,000 words, every other one an "and".
    QString hpv;
    for (int i = 0; i < 100000; ++i)
        hpv += (i % 2 ? QStringLiteral("and%1 ") : QStringLiteral("w%1 ")).arg(i % 10);
    ASSERT_GE(hpv.size(), 400000);
    const QStringList items = cbp::SepararParametros(hpv);
    ASSERT_EQ(items.size(), 50000);
    EXPECT_EQ(items.front(), QStringLiteral("w0"));
    // The AND items run from and1 to and9, so this tells the first one from the last.
    EXPECT_EQ(hpv, QStringLiteral("and1"));
}

TEST(SepararVersionCliente, SplitsAtTheFirstTwoSemicolons)
{
    struct Row {
        const char* in;
        const char* version;
        const char* fecha;
    };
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
