// SQL text helpers of TDtmGnLibre: splitting a phrase into words at blanks, and cutting the
// WHERE clause out of a statement text.
#include <gtest/gtest.h>

#include "gnlibre/UGnLibre.h"

namespace {

TEST(SepararPalabrasTest, SplitsAtBlanksOnly)
{
    TDtmGnLibre lib;
    struct Row {
        const char* phrase;
        QStringList words;
    };
    const Row rows[] = {
        {"  uno   dos ", {"uno", "dos"}},
        {"", {}},
        {"   ", {}},
        {"uno", {"uno"}},
        {"a\tb c", {"a\tb", "c"}},            // a tab stays inside the word
        {"uno \t dos", {"uno", "dos"}},       // a word of control characters only is dropped
        {"x\ny 'a b'", {"x\ny", "'a", "b'"}}, // quotes mean nothing
        {"ñandú café", {"ñandú", "café"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.phrase);
        EXPECT_EQ(lib.SepararPalabras(QString::fromUtf8(r.phrase)), r.words);
    }
}

TEST(SentenciaWhereTest, CutsTheWhereClause)
{
    struct Row {
        const char* statement;
        const char* where;
    };
    const Row rows[] = {
        {"select * from t where a = 1 order by b", "where a = 1 "},
        {"select * from t where a = 1", "where a = 1"},
        {"select * from t", ""},
        {"select a, count(*) from t where b = 2 group by a order by a", "where b = 2 group by a "},
        {"select a, count(*) from t where b = 2 group by a", "where b = 2 "},
        {"SELECT * FROM T WHERE A = 'x' ORDER BY B", "WHERE A = 'x' "},
        {"Select * From t Where Nom = 'Ana'\nOrder By nom", "Where Nom = 'Ana'\n"},
        // Found anywhere, also inside a longer word.
        {"select nowhere from t", "where from t"},
        // A keyword before WHERE leaves nothing.
        {"select * from (select a from u order by a) x where a = 1", ""},
        {"select * from t where", "where"},
        {"select * from t where a = 'ñ' order by a", "where a = 'ñ' "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.statement);
        EXPECT_EQ(TDtmGnLibre::SentenciaWhere(QString::fromUtf8(r.statement)),
                  QString::fromUtf8(r.where));
    }
}

} // namespace
