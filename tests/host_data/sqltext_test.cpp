// Statement text handling: colon markers (quotes, casts, comments, repeats) and the
// "{IF <kind>}" ... "{fi}" blocks kept only for the matching database kind.
#include <gtest/gtest.h>

#include "host/data/sqltext.h"
#include "rtl/errors.h"

namespace {

// Each case gives the markers in order of appearance, spelled as written, and the text with a
// question mark in the place of each.
TEST(StatementMarkers, FoundOutsideQuotesCastsAndComments)
{
    struct Case {
        const char* text;
        QStringList occurrences;
        const char* positional;
    };
    // A colon starts a marker when a name follows it. An assignment (:=), an array slice (1:2), a
    // cast (::) and a colon at the end of the text stay as they are. A doubled quote does not end
    // a literal, so the :X after it''s is still inside.
    const Case cases[] = {
        {"WHERE A = :P AND B = :Q", {"P", "Q"}, "WHERE A = ? AND B = ?"},
        {"WHERE A = :P OR B = :p", {"P", "p"}, "WHERE A = ? OR B = ?"},
        {"SELECT ':X', \":Y\" FROM T WHERE A = :Z",
         {"Z"},
         "SELECT ':X', \":Y\" FROM T WHERE A = ?"},
        {"SELECT 'it''s :X' || :A", {"A"}, "SELECT 'it''s :X' || ?"},
        {"SELECT A::TEXT, :B::INTEGER", {"B"}, "SELECT A::TEXT, ?::INTEGER"},
        {"BEGIN X := 1; END", {}, "BEGIN X := 1; END"},
        {"SELECT 1 -- :NO\n, :SI /* :NO */", {"SI"}, "SELECT 1 -- :NO\n, ? /* :NO */"},
        {"WHERE T = '10:30' AND H = :PDT_HORA", {"PDT_HORA"}, "WHERE T = '10:30' AND H = ?"},
        {"A[1:2] = :P1", {"P1"}, "A[1:2] = ?"},
        {"WHERE A = :", {}, "WHERE A = :"},
    };
    for (const auto& c : cases) {
        const auto p = hostfw::parseStatement(QString::fromUtf8(c.text));
        EXPECT_EQ(p.occurrences, c.occurrences) << c.text;
        EXPECT_EQ(p.positional, QString::fromUtf8(c.positional)) << c.text;
    }
    // Repeats count once among the names, letter case ignored.
    EXPECT_EQ(hostfw::parseStatement("A = :X OR B = :Y OR C = :x").names, QStringList({"X", "Y"}));
}

// The kind is matched without regard to letter case, and an empty kind matches no block.
// Characters outside the braces stay, such as the space before a dropped block.
TEST(ConditionalBlocks, KeptOnlyForTheirKind)
{
    const QString text = "FROM GN_DLOGE {IF MSSQL}WITH (NOLOCK){fi}\nWHERE 1 = 1";
    struct Case {
        const char* kind;
        const char* expected;
    };
    const Case cases[] = {
        {"MSSQL", "FROM GN_DLOGE WITH (NOLOCK)\nWHERE 1 = 1"},
        {"mssql", "FROM GN_DLOGE WITH (NOLOCK)\nWHERE 1 = 1"},
        {"ORA", "FROM GN_DLOGE \nWHERE 1 = 1"},
        {"SQLite", "FROM GN_DLOGE \nWHERE 1 = 1"},
        {"", "FROM GN_DLOGE \nWHERE 1 = 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hostfw::expandConditionalBlocks(text, c.kind), QString(c.expected)) << c.kind;

    // Two blocks stand side by side, the second with its keywords in another letter case. Each
    // kind keeps its own operator, and the marker after the last block belongs to both results.
    const QString two = "TXT_ERRO = {IF MSSQL}CAST(TXT_ERRO AS NVARCHAR(MAX)) + {fi}"
                        "{if ORA}TXT_ERRO || {FI}:PST_TXT_ERRO";
    EXPECT_EQ(hostfw::expandConditionalBlocks(two, "ORA"),
              QString("TXT_ERRO = TXT_ERRO || :PST_TXT_ERRO"));
    EXPECT_EQ(hostfw::expandConditionalBlocks(two, "MSSQL"),
              QString("TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) + :PST_TXT_ERRO"));
    EXPECT_EQ(hostfw::expandConditionalBlocks("SELECT 1", "ORA"), QString("SELECT 1"));
    // A block without its end raises even when its kind matches.
    EXPECT_THROW(hostfw::expandConditionalBlocks("A {IF ORA} B", "ORA"), rtl::EDatabaseError);
}

} // namespace
