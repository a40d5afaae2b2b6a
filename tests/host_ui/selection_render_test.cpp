// The criteria renderer beside the selection grammar: each criterion's text, read back by the
// parser with the same typed values (hostile texts included), and the values it refuses.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "protocol/selection/criteria.h"
#include "protocol/selection/loan_selection.h"
#include "rtl/datetime.h"

using namespace protocol::selection;
using protocol::loans::ColumnKind;

namespace {

// Checks the criteria renderer against the selection parser without a server or database. A table
// pairs criteria with their expected text and the values the parser must bind, and each text is
// appended to this base statement and parsed back. A second test crosses every column kind with
// the operators it allows, and a third lists values and malformed criteria that must raise
// SelectionError. Renderer and grammar have to change together, or the round trip breaks.
const QString kBase = QStringLiteral("SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'");

// Decodes UTF-8, so accented letters in the table reach the renderer as single characters.
rtl::Variant str(const char* s)
{
    return rtl::Variant(QString::fromUtf8(s));
}
rtl::Variant dt(int y, int m, int d)
{
    return rtl::Variant::fromDate(rtl::encodeDate(y, m, d));
}

// One row of the round-trip table. The bound values are listed apart from the criterion's because
// their type or form may differ: the text " -32768 " goes in and a Smallint comes back.
struct Case {
    Criterion criterion;
    const char* text;                 // expected rendering
    std::vector<rtl::Variant> parsed; // values the parser binds
};

Criterion crit(const char* column, ColumnKind kind, CriterionOp op, std::vector<rtl::Variant> v)
{
    return {QString::fromLatin1(column), kind, op, std::move(v)};
}

const std::vector<Case>& cases()
{
    // Inside a text literal each quote is doubled and the whole is wrapped in two more, so a value
    // of two quotes renders as six. Backslashes and comment marks pass through unchanged, and a
    // tab is allowed.
    static const std::vector<Case> c = {
        {crit("COD_PRES", ColumnKind::SmallInt, CriterionOp::Equal, {3}),
         "COD_PRES = 3",
         {rtl::Variant::fromSmallint(3)}},
        {crit("COD_PRES", ColumnKind::SmallInt, CriterionOp::NotEqual, {str(" -32768 ")}),
         "COD_PRES <> -32768",
         {rtl::Variant::fromSmallint(-32768)}},
        {crit("RMT_PRES", ColumnKind::Integer, CriterionOp::Less, {2147483647}),
         "RMT_PRES < 2147483647",
         {2147483647}},
        {crit("RMT_PRES", ColumnKind::Integer, CriterionOp::Greater, {12.0}),
         "RMT_PRES > 12",
         {12}},
        {crit("COD_EMPL", ColumnKind::Float, CriterionOp::LessEqual, {79123456.0}),
         "COD_EMPL <= 79123456",
         {79123456.0}},
        {crit("VAL_PRES", ColumnKind::Float, CriterionOp::GreaterEqual, {0.1}),
         "VAL_PRES >= 0.1",
         {0.1}},
        {crit("VAL_PRES", ColumnKind::Float, CriterionOp::Equal, {-1234.5}),
         "VAL_PRES = -1234.5",
         {-1234.5}},
        {crit("VAL_PRES", ColumnKind::Float, CriterionOp::Equal, {str("+1500000.25")}),
         "VAL_PRES = 1500000.25",
         {1500000.25}},
        {crit("VAL_PRES", ColumnKind::Float, CriterionOp::Equal,
              {rtl::Currency::fromScaled(12345)}),
         "VAL_PRES = 1.2345",
         {1.2345}},
        {crit("FEC_DESE", ColumnKind::Date, CriterionOp::Equal, {dt(2024, 3, 5)}),
         "FEC_DESE = '05/03/2024'",
         {dt(2024, 3, 5)}},
        {crit("FEC_DESE", ColumnKind::Date, CriterionOp::Between, {dt(1, 1, 1), dt(9999, 12, 31)}),
         "FEC_DESE BETWEEN '01/01/0001' AND '31/12/9999'",
         {dt(1, 1, 1), dt(9999, 12, 31)}},
        {crit("FEC_PROC", ColumnKind::Date, CriterionOp::NotBetween,
              {dt(2024, 1, 1), rtl::Variant::fromDate(rtl::encodeDate(2024, 2, 29) + 0.75)}),
         "FEC_PROC NOT BETWEEN '01/01/2024' AND '29/02/2024'",
         {dt(2024, 1, 1), dt(2024, 2, 29)}},
        {crit("COD_PRES", ColumnKind::SmallInt, CriterionOp::In, {1, 2, 3}),
         "COD_PRES IN (1, 2, 3)",
         {rtl::Variant::fromSmallint(1), rtl::Variant::fromSmallint(2),
          rtl::Variant::fromSmallint(3)}},
        {crit("TIP_COMB", ColumnKind::Text, CriterionOp::NotIn, {str("A"), str("B")}),
         "TIP_COMB NOT IN ('A', 'B')",
         {str("A"), str("B")}},
        {crit("FEC_EXT1", ColumnKind::Date, CriterionOp::IsNull, {}), "FEC_EXT1 IS NULL", {}},
        {crit("NRO_CONT", ColumnKind::Text, CriterionOp::IsNotNull, {}),
         "NRO_CONT IS NOT NULL",
         {}},
        {crit("NRO_CONT", ColumnKind::Text, CriterionOp::Like, {str("C00%")}),
         "NRO_CONT LIKE 'C00%'",
         {str("C00%")}},
        {crit("NRO_CONT", ColumnKind::Text, CriterionOp::NotLike, {str("_X%")}),
         "NRO_CONT NOT LIKE '_X%'",
         {str("_X%")}},
        // Hostile texts stay one quoted literal each.
        {crit("NRO_CONT", ColumnKind::Text, CriterionOp::Equal, {str("x' OR 1=1 --")}),
         "NRO_CONT = 'x'' OR 1=1 --'",
         {str("x' OR 1=1 --")}},
        {crit("NRO_CONT", ColumnKind::Text, CriterionOp::Equal,
              {str("'; DELETE FROM BP_EMPRE; --")}),
         "NRO_CONT = '''; DELETE FROM BP_EMPRE; --'",
         {str("'; DELETE FROM BP_EMPRE; --")}},
        {crit("NRO_CONT", ColumnKind::Text, CriterionOp::Equal, {str("/* a */ \"b\" \\' ;")}),
         "NRO_CONT = '/* a */ \"b\" \\'' ;'",
         {str("/* a */ \"b\" \\' ;")}},
        {crit("NRO_CONT", ColumnKind::Text, CriterionOp::Equal, {str("''")}),
         "NRO_CONT = ''''''",
         {str("''")}},
        {crit("NRO_CONT", ColumnKind::Text, CriterionOp::Equal, {str("")}),
         "NRO_CONT = ''",
         {str("")}},
        {crit("NRO_CONT", ColumnKind::Text, CriterionOp::Like, {str("%' OR '1'='1")}),
         "NRO_CONT LIKE '%'' OR ''1''=''1'",
         {str("%' OR '1'='1")}},
        {crit("NRO_CONT", ColumnKind::Text, CriterionOp::In, {str("a'),('b"), str("ñ\tü")}),
         "NRO_CONT IN ('a''),(''b', 'ñ\tü')",
         {str("a'),('b"), str("ñ\tü")}},
    };
    return c;
}

TEST(SelectionRender, RendersAndParsesBackWithTheSameValues)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.text);
        const QString text = renderCriterion(c.criterion);
        EXPECT_EQ(QString::fromUtf8(c.text), text);
        // The criterion is parsed as an extra AND line, the way the selection button adds it to a
        // statement.
        const LoanSelection s = parseLoanSelection(kBase + QStringLiteral("\nAND ") + text);
        // Must stop the test on a mismatch, because the loop below indexes both lists with the
        // same counter.
        ASSERT_EQ(c.parsed.size(), s.values.size());
        for (size_t i = 0; i < c.parsed.size(); ++i) {
            // The type is checked apart from the value, so that a SmallInt column binds a Smallint
            // and not just some equal number.
            EXPECT_EQ(c.parsed[i].type(), s.values[i].value.type()) << i;
            EXPECT_TRUE(c.parsed[i] == s.values[i].value)
                << i << ' ' << s.values[i].value.toStringOrEmpty().toStdString();
        }
        // Upper-cased, as with SQLUpperCase, the text is still one criterion.
        EXPECT_NO_THROW(parseLoanSelection(kBase + QStringLiteral("\nAND ") + text.toUpper()));
    }
}

// Covers the operator and kind pairs the table above leaves out. It looks at the number of bound
// values, not at the exact text.
TEST(SelectionRender, EveryOperatorOfEveryKindParses)
{
    // The pairs lean towards awkward values: a negative integer, a small fraction beside 1e15, a
    // leap day and a text ending in a quote. The first of each pair is the lower one, as a range
    // needs.
    const struct {
        const char* column;
        ColumnKind kind;
        rtl::Variant a, b;
    } kinds[] = {
        {"PLZ_PRES", ColumnKind::SmallInt, 12, 24},
        {"RMT_SOLI", ColumnKind::Integer, -5, 70000},
        {"SAL_CAPI", ColumnKind::Float, 0.005, 1e15},
        {"FEC_CAPI", ColumnKind::Date, dt(2000, 2, 29), dt(2030, 12, 31)},
        {"MOD_PRES", ColumnKind::Text, str("N"), str("Z'")},
    };
    for (const auto& k : kinds) {
        // Relies on IsNotNull being the last enumerator, so an operator placed after it would be
        // missed.
        for (int o = 0; o <= int(CriterionOp::IsNotNull); ++o) {
            const auto op = CriterionOp(o);
            if (!allows(k.kind, op))
                continue;
            // Zero means no value and one a single value; the rest, ranges with two and lists with
            // a negative count, get both.
            const int n = valueCount(op);
            std::vector<rtl::Variant> values;
            if (n != 0)
                values.push_back(k.a);
            if (n != 1 && n != 0)
                values.push_back(k.b);
            const Criterion c{QString::fromLatin1(k.column), k.kind, op, values};
            const QString text = renderCriterion(c);
            SCOPED_TRACE(text.toStdString());
            // Joined with a blank here and with a line break in the test above, so the parser has
            // to take either.
            const LoanSelection s = parseLoanSelection(kBase + QStringLiteral(" AND ") + text);
            EXPECT_EQ(values.size(), s.values.size());
        }
    }
}

// A refusal must come as an exception while rendering, before any text exists that could be put
// into a statement.
TEST(SelectionRender, RefusesWhatTheGrammarCannotCarry)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Several entries sit just past a limit: 32768 for SmallInt, 2147483648 for Integer and 1025
    // characters for text. Numbers given as text must be plain digits with a point, so
    // hexadecimal, exponents and a decimal comma fail. An empty text is refused for numbers though
    // it is a valid text literal, and a line break is refused in text where a tab is not. Null is
    // asked for through IsNull, not as a value.
    const struct {
        ColumnKind kind;
        rtl::Variant value;
    } refused[] = {
        {ColumnKind::SmallInt, 32768},
        {ColumnKind::SmallInt, -32769},
        {ColumnKind::SmallInt, 1.5},
        {ColumnKind::SmallInt, str("1 OR 1=1")},
        {ColumnKind::SmallInt, str("")},
        {ColumnKind::Integer, qint64(2147483648LL)},
        {ColumnKind::Integer, str("0x10")},
        {ColumnKind::Integer, str("1;")},
        {ColumnKind::Integer, rtl::Variant::null()},
        {ColumnKind::Float, inf},
        {ColumnKind::Float, std::nan("")},
        {ColumnKind::Float, 1e40}, // past the parser's 30 characters
        {ColumnKind::Float, str("1e5")},
        {ColumnKind::Float, str("1,5")},
        {ColumnKind::Float, str("5 --")},
        {ColumnKind::Float, str("")},
        {ColumnKind::Date, str("no es fecha")},
        {ColumnKind::Date, rtl::Variant()},
        {ColumnKind::Text, str("a\nb")},
        {ColumnKind::Text, str("a\x01")},
        {ColumnKind::Text, rtl::Variant(QString(1025, u'x'))},
        {ColumnKind::Text, rtl::Variant::null()},
    };
    for (const auto& r : refused) {
        // A null value is named by hand so that its trace stands apart from that of the empty
        // text.
        SCOPED_TRACE(r.value.isNull() ? std::string("null")
                                      : r.value.toStringOrEmpty().toStdString());
        EXPECT_THROW(renderLiteral(r.kind, r.value, QStringLiteral("COL")), SelectionError);
    }
    // Names, operator and value count are checked too.
    EXPECT_THROW(renderCriterion(crit("NRO_CONT OR 1", ColumnKind::Text, CriterionOp::Equal,
                                      {str("a")})),
                 SelectionError);
    EXPECT_THROW(renderCriterion(crit("COD_PRES", ColumnKind::SmallInt, CriterionOp::Like, {1})),
                 SelectionError);
    // A range needs exactly two values, and the empty list further down would render as IN (),
    // which SQL does not accept.
    EXPECT_THROW(renderCriterion(crit("COD_PRES", ColumnKind::SmallInt, CriterionOp::Between, {1})),
                 SelectionError);
    EXPECT_THROW(renderCriterion(crit("COD_PRES", ColumnKind::SmallInt, CriterionOp::In, {})),
                 SelectionError);
    // The longest text the parser takes is rendered.
    EXPECT_NO_THROW(renderLiteral(ColumnKind::Text, rtl::Variant(QString(1024, u'\''))));
    // Small numbers are written out in full, because the exponent form is not accepted.
    EXPECT_EQ(QStringLiteral("-0.000001"), renderLiteral(ColumnKind::Float, -1e-6));
    // Negative zero loses its sign, so equal values give the same text.
    EXPECT_EQ(QStringLiteral("0"), renderLiteral(ColumnKind::Float, -0.0));
}

} // namespace
