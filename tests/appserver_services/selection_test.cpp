// The loan selection grammar: every accepted form with its rebuilt text and typed values, and
// the refused ones (comments, semicolons, sub-selects, unknown columns, quotes, UNION, OR).
#include <gtest/gtest.h>

#include "protocol/selection/loan_selection.h"
#include "rtl/datetime.h"

using protocol::selection::parseLoanSelection;
using protocol::selection::SelectionError;

namespace {

// The fixed start that the parser requires; table rows add only what follows it.
const QString kBase = QStringLiteral("SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'");

// One statement the parser must take. criteria goes in as a user would write it, rebuilt is the
// text expected back with placeholders in place of the values.
struct Accepted {
    const char* criteria; // appended to the base statement
    const char* rebuilt;  // expected criteria text
    // Expected values in the order of SEL1, SEL2 and so on. The way a value is written here sets
    // its expected variant type: 10, 10.0 and sm(10) are three different expectations.
    std::vector<rtl::Variant> values;
    // Expected ORDER BY list without the keywords; empty for rows that don't sort.
    const char* order = "";
};

// The cast to qint16 would wrap outside -32768 to 32767, so keep the values in that range.
rtl::Variant sm(int v)
{
    return rtl::Variant::fromSmallint(qint16(v));
}
rtl::Variant dt(int y, int m, int d)
{
    return rtl::Variant::fromDate(rtl::encodeDate(y, m, d));
}
rtl::Variant str(const char* s)
{
    return rtl::Variant(QString::fromUtf8(s));
}

// The column, not the look of the literal, sets the type: 1020 is a double for COD_EMPL, while 3
// is a smallint for COD_PRES. Comment marks and semicolons inside quotes are plain data, and a
// doubled quote stands for one. In LIKE, REPLACE doubles each backslash before ESCAPE reads it, so
// a backslash matches itself while % and _ stay wildcards. Redundant parentheses vanish, AND binds
// tighter than OR, names come back in upper case, and ASC is dropped as the default.
const Accepted kAccepted[] = {
    {"", "", {}},
    {"\nAND COD_EMPL = 1020", "(COD_EMPL = :SEL1)", {1020.0}},
    {" AND COD_EMPL = 1020.5", "(COD_EMPL = :SEL1)", {1020.5}},
    {" AND COD_PRES <> 3", "(COD_PRES <> :SEL1)", {sm(3)}},
    {" AND RMT_PRES < 10", "(RMT_PRES < :SEL1)", {10}},
    {" AND RMT_PRES > -10", "(RMT_PRES > :SEL1)", {-10}},
    {" AND VAL_PRES <= 500000", "(VAL_PRES <= :SEL1)", {500000.0}},
    {" AND VAL_PRES >= +1", "(VAL_PRES >= :SEL1)", {1.0}},
    {" and cod_empl = 7", "(COD_EMPL = :SEL1)", {7.0}},
    {" AND NRO_CONT = 'C-01'", "(NRO_CONT = :SEL1)", {str("C-01")}},
    {" AND NRO_CONT = 'O''Brien'", "(NRO_CONT = :SEL1)", {str("O'Brien")}},
    {" AND NRO_CONT = 'a;b--c/*d*/'", "(NRO_CONT = :SEL1)", {str("a;b--c/*d*/")}},
    {" AND NRO_CONT = ''", "(NRO_CONT = :SEL1)", {str("")}},
    {" AND NRO_CONT LIKE 'C%'",
     "(NRO_CONT LIKE REPLACE(:SEL1, '\\', '\\\\')"
     " ESCAPE '\\')",
     {str("C%")}},
    {" AND NRO_CONT NOT LIKE '%X_'",
     "(NRO_CONT NOT LIKE REPLACE(:SEL1, '\\', '\\\\')"
     " ESCAPE '\\')",
     {str("%X_")}},
    {" AND UPPER(NRO_CONT) LIKE 'ABC%'",
     "(UPPER(NRO_CONT) LIKE REPLACE(:SEL1, '\\', '\\\\')"
     " ESCAPE '\\')",
     {str("ABC%")}},
    {" AND UPPER(NRO_CONT) = UPPER('abc')", "(UPPER(NRO_CONT) = UPPER(:SEL1))", {str("abc")}},
    {" AND UPPER ( MOD_PRES ) = 'N'", "(UPPER(MOD_PRES) = :SEL1)", {str("N")}},
    {" AND FEC_DESE = '15/03/2024'", "(FEC_DESE = :SEL1)", {dt(2024, 3, 15)}},
    {" AND FEC_DESE >= '2024-03-01'", "(FEC_DESE >= :SEL1)", {dt(2024, 3, 1)}},
    {" AND FEC_PROC BETWEEN '1/1/2024' AND '31/12/2024'",
     "(FEC_PROC BETWEEN :SEL1 AND :SEL2)",
     {dt(2024, 1, 1), dt(2024, 12, 31)}},
    {" AND VAL_CUOT NOT BETWEEN 10 AND 20.25",
     "(VAL_CUOT NOT BETWEEN :SEL1 AND :SEL2)",
     {10.0, 20.25}},
    {" AND COD_PRES IN (1, 2,3)", "(COD_PRES IN (:SEL1, :SEL2, :SEL3))", {sm(1), sm(2), sm(3)}},
    {" AND TIP_COMB NOT IN ('A','B')", "(TIP_COMB NOT IN (:SEL1, :SEL2))", {str("A"), str("B")}},
    {" AND FEC_EXT1 IS NULL", "(FEC_EXT1 IS NULL)", {}},
    {" AND FEC_EXT2 IS NOT NULL", "(FEC_EXT2 IS NOT NULL)", {}},
    {" AND (COD_EMPL = 5)", "(COD_EMPL = :SEL1)", {5.0}},
    {" AND ((COD_EMPL = 5))", "(COD_EMPL = :SEL1)", {5.0}},
    {" AND (COD_EMPL = 5 OR COD_EMPL = 6)",
     "((COD_EMPL = :SEL1) OR (COD_EMPL = :SEL2))",
     {5.0, 6.0}},
    {" AND (COD_PRES = 1 AND PLZ_PRES > 12 OR NUM_CUOT = 0)",
     "(((COD_PRES = :SEL1) AND (PLZ_PRES > :SEL2)) OR (NUM_CUOT = :SEL3))",
     {sm(1), sm(12), sm(0)}},
    {" AND NOT (COD_EMPL = 5)", "(NOT (COD_EMPL = :SEL1))", {5.0}},
    {" AND COD_EMPL = 1 AND NRO_CONT = 'X'",
     "(COD_EMPL = :SEL1) AND (NRO_CONT = :SEL2)",
     {1.0, str("X")}},
    {" AND COD_PRES = 32767 AND RMT_RELI = 2147483647",
     "(COD_PRES = :SEL1) AND (RMT_RELI = :SEL2)",
     {sm(32767), 2147483647}},
    // The other ends of the integer ranges; a sign may stand apart from its digits.
    {" AND PLZ_PRES = -32768 AND RMT_SOLI = -2147483648",
     "(PLZ_PRES = :SEL1) AND (RMT_SOLI = :SEL2)",
     {sm(-32768), rtl::Variant(int(-2147483647 - 1))}},
    {" AND NUM_CUOT IN (- 32768, +32767)", "(NUM_CUOT IN (:SEL1, :SEL2))", {sm(-32768), sm(32767)}},
    {" AND COD_EMPR = 2", "(COD_EMPR = :SEL1)", {sm(2)}},
    {" ORDER BY COD_EMPL", "", {}, "COD_EMPL"},
    {" AND COD_EMPL > 0 ORDER BY cod_empl DESC, FEC_DESE ASC",
     "(COD_EMPL > :SEL1)",
     {0.0},
     "COD_EMPL DESC, FEC_DESE"},
};

// One statement the parser must refuse, with a fragment that shows it was refused for the expected
// reason.
struct Refused {
    const char* statement; // "+" at the start: appended to the base statement
    const char* message;   // part of the Spanish text
};

// The fragments pin which rule fires first. A sub-select after IN or an opening parenthesis is
// named as such, but in the place of a number it is refused as a non-number. In 'it''s the doubled
// quote is content, so the text never closes. '31/02/2024' has an accepted form but no such day,
// while '2024/01/01' fails on its form. Smallint columns stop at 32767 and integer ones at
// 2147483647, so 40000 is refused for COD_PRES although it would fit RMT_PRES.
const Refused kRefused[] = {
    {"", "debe empezar"},
    {"SELECT * FROM BP_EMPRE", "debe empezar"},
    {"SELECT * FROM BP_EMPRE WHERE EST_PRES = 'B'", "debe empezar"},
    {"SELECT COD_EMPR FROM BP_EMPRE WHERE EST_PRES = 'A'", "debe empezar"},
    {"SELECT * FROM GN_USUAR WHERE EST_PRES = 'A'", "debe empezar"},
    {"DELETE FROM BP_EMPRE", "debe empezar"},
    {"+ -- AND COD_EMPL = 1", "comentarios"},
    {"+ AND COD_EMPL = 1 --", "comentarios"},
    {"+ /* x */ AND COD_EMPL = 1", "comentarios"},
    {"+ AND COD_EMPL = 1 /*", "comentarios"},
    {"+; DELETE FROM BP_EMPRE", "punto y coma"},
    {"+ AND COD_EMPL = 1;", "punto y coma"},
    {"+ AND COD_EMPL IN (SELECT COD_EMPL FROM BI_EMPLE)", "subconsultas"},
    {"+ AND (SELECT 1) = 1", "subconsultas"},
    {"+ AND COD_EMPL = (SELECT 1)", "numérico"},
    {"+ AND EXISTS (SELECT 1 FROM GN_USUAR)", "función no permitida"},
    {"+ AND FOO = 1", "columna desconocida 'FOO'"},
    {"+ AND HAS_CLAV = 'x'", "columna desconocida"},
    {"+ AND NRO_CONT = 'abc", "comilla de cierre"},
    {"+ AND NRO_CONT = 'it''s", "comilla de cierre"},
    {"+ AND (COD_EMPL = 1", "paréntesis de cierre"},
    {"+ AND COD_EMPL = 1)", "texto inesperado"},
    {"+ AND COD_PRES IN (1, 2", "paréntesis de cierre"},
    {"+ UNION SELECT * FROM GN_USUAR", "UNION"},
    {"+ AND COD_EMPL = 1 UNION SELECT * FROM GN_USUAR", "UNION"},
    {"+ OR 1 = 1", "OR solo se admite"},
    {"+ AND COD_EMPL = 1 OR COD_EMPL = 2", "OR solo se admite"},
    {"+ AND 1 = 1", "columna"},
    {"+ AND LOWER(NRO_CONT) = 'a'", "función no permitida 'LOWER'"},
    {"+ AND UPPER(COD_EMPL) = 1", "UPPER solo"},
    {"+ AND COD_EMPL LIKE '1%'", "LIKE solo"},
    {"+ AND COD_EMPL = '1'", "numérico"},
    {"+ AND NRO_CONT = 1", "texto entre comillas"},
    {"+ AND FEC_DESE = 20240101", "fecha entre comillas"},
    {"+ AND FEC_DESE = '31/02/2024'", "fecha no válida"},
    {"+ AND FEC_DESE = '2024/01/01'", "fecha no válida"},
    {"+ AND COD_PRES = 1.5", "valor no válido"},
    {"+ AND COD_PRES = 40000", "valor no válido"},
    {"+ AND RMT_PRES = 3000000000", "valor no válido"},
    // One past each end of the integer ranges.
    {"+ AND COD_PRES = 32768", "valor no válido"},
    {"+ AND PER_PAGO = +32768", "valor no válido"},
    {"+ AND PLZ_PRES = -32769", "valor no válido"},
    {"+ AND RMT_PRES = 2147483648", "valor no válido"},
    {"+ AND RMT_RELI = +2147483648", "valor no válido"},
    {"+ AND RMT_SOLI = -2147483649", "valor no válido"},
    {"+ AND RMT_PRES = 99999999999999999999", "valor no válido"},
    {"+ AND COD_EMPL = 1e5", "número mal formado"},
    {"+ AND COD_EMPL = 1.", "número mal formado"},
    {"+ AND COD_EMPL == 1", "numérico"},
    {"+ AND COD_EMPL != 1", "carácter no permitido"},
    {"+ AND \"COD_EMPL\" = 1", "comillas dobles"},
    {"+ AND COD_EMPL = 1 ORDER BY FOO", "columna desconocida"},
    {"+ AND COD_EMPL = 1 ORDER BY 1", "columna"},
    {"+ AND COD_EMPL = 1 LIMIT 1", "texto inesperado"},
    {"+ AND COD_EMPL IN ()", "numérico"},
    {"+ AND NRO_CONT = 'a' || 'b'", "carácter no permitido"},
    {"+ AND COD_EMPL = 1 AND", "columna"},
    {"+ AND NRO_CONT = 'x\x01'", "carácter de control"},
    {"+ AND NRO_CONT = @x", "carácter no permitido"},
    {"+ AND NRO_CONT = CHR(39)", "texto entre comillas"},
};

QString statementOf(const char* text)
{
    QString s = QString::fromUtf8(text);
    // "+; DELETE FROM BP_EMPRE" becomes the base statement followed by "; DELETE FROM BP_EMPRE".
    // Rows without the plus are whole statements, which is how a wrong beginning is tested.
    return s.startsWith(u'+') ? kBase + s.mid(1) : s;
}

} // namespace

// Checks the three parts of a parse for each row: criteria text, sort list and bound values.
TEST(LoanSelection, AcceptsTheLanguageAndBindsTypedValues)
{
    for (const auto& row : kAccepted) {
        // Names the row in failure output, since all rows share the same assertions.
        SCOPED_TRACE(row.criteria);
        const auto sel = parseLoanSelection(kBase + QString::fromUtf8(row.criteria));
        EXPECT_EQ(sel.criteria.toStdString(), std::string(row.rebuilt));
        EXPECT_EQ(sel.orderBy.toStdString(), std::string(row.order));
        // Fatal on purpose: the loop below indexes both lists, so their sizes must agree first. A
        // mismatch ends the test at this row.
        ASSERT_EQ(sel.values.size(), row.values.size());
        for (size_t i = 0; i < row.values.size(); ++i) {
            // Names count from 1 while the index counts from 0, so the first value is SEL1.
            EXPECT_EQ(sel.values[i].name, QStringLiteral("SEL%1").arg(i + 1));
            // The type is checked apart from the value, so a right number in the wrong type, such
            // as an integer 3 where a smallint is due, still fails.
            EXPECT_EQ(sel.values[i].value.type(), row.values[i].type()) << i;
            EXPECT_TRUE(sel.values[i].value == row.values[i]) << i;
        }
    }
}

// Each refusal must be a SelectionError; another exception type isn't caught here and fails the
// test.
TEST(LoanSelection, RefusesEverythingElseWithASpanishText)
{
    for (const auto& row : kRefused) {
        const QString text = statementOf(row.statement);
        SCOPED_TRACE(text.toStdString());
        try {
            parseLoanSelection(text);
            // Reached only when the parser didn't throw. It records the failure and goes on, so
            // one run lists every statement wrongly taken.
            ADD_FAILURE() << "accepted";
        } catch (const SelectionError& e) {
            // The common prefix and the row's fragment are checked apart, so a change to the
            // prefix shows on all rows and a change of reason on one.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Selección no válida: ")));
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(row.message)))
                << e.message().toStdString();
        }
    }
}

// A criterion on COD_EMPR can narrow the result but not widen it: it is joined with AND to the
// caller's own company. Asking for company 2 as company 1 therefore matches no loan.
TEST(LoanSelection, RebuiltQueryAlwaysCarriesTheCallersCompany)
{
    const auto sel = parseLoanSelection(kBase +
                                        QStringLiteral(" AND COD_EMPR = 2 ORDER BY FEC_DESE"));
    const auto q = protocol::selection::loanQuery(sel, 1, QStringLiteral("*"));
    // RMT_PRES is appended to the requested order, so loans with the same FEC_DESE still come in a
    // fixed sequence.
    EXPECT_EQ(q.sql, QStringLiteral("SELECT * FROM BP_EMPRE WHERE COD_EMPR = :PSM_COD_EMPR AND "
                                    "EST_PRES = 'A' AND (COD_EMPR = :SEL1) ORDER BY FEC_DESE, "
                                    "RMT_PRES"));
    // The company comes first and the selection's single value second; the size must hold before
    // the elements are read.
    ASSERT_EQ(q.params.size(), 2u);
    EXPECT_EQ(q.params[0].name, QStringLiteral("PSM_COD_EMPR"));
    EXPECT_EQ(q.params[0].value.type(), rtl::varSmallint);
    EXPECT_EQ(q.params[0].value.toInt(), 1);

    // Without the third argument the query lists its columns by name instead of using *, and
    // without a requested order it sorts by RMT_PRES alone.
    const auto plain = protocol::selection::loanQuery(parseLoanSelection(kBase), 3);
    EXPECT_TRUE(plain.sql.startsWith(QStringLiteral("SELECT COD_EMPR, RMT_PRES, RMT_SOLI, ")));
    EXPECT_TRUE(plain.sql.endsWith(QStringLiteral("ORDER BY RMT_PRES")));
    const auto desc = protocol::selection::loanQuery(
        parseLoanSelection(kBase + QStringLiteral(" ORDER BY RMT_PRES DESC")), 3);
    // A selection that already sorts by RMT_PRES gets no second one; an appended column would
    // change this ending.
    EXPECT_TRUE(desc.sql.endsWith(QStringLiteral("ORDER BY RMT_PRES DESC")));
}

// Covers three limits: depth, number of values and length. The sizes lie beyond the limits without
// pinning where they are.
TEST(LoanSelection, LimitsNestingAndValueCount)
{
    // Forty opening and forty closing parentheses balance around a valid comparison, so only the
    // depth is left to refuse.
    QString deep = kBase + QStringLiteral(" AND ");
    for (int i = 0; i < 40; ++i)
        deep += u'(';
    deep += QStringLiteral("COD_EMPL = 1");
    for (int i = 0; i < 40; ++i)
        deep += u')';
    EXPECT_THROW(parseLoanSelection(deep), SelectionError);

    // The list starts with 0 and the loop adds 1 to 599, which makes 600 values, each valid for
    // COD_EMPL by itself.
    QString many = kBase + QStringLiteral(" AND COD_EMPL IN (0");
    for (int i = 1; i < 600; ++i)
        many += QStringLiteral(", %1").arg(i);
    EXPECT_THROW(parseLoanSelection(many + u')'), SelectionError);
    // Nothing but 70,000 spaces follows the base statement, so the length is tested without any
    // criteria.
    EXPECT_THROW(parseLoanSelection(kBase + QString(70000, u' ')), SelectionError);
}
