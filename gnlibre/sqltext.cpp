// SQL text helpers that work on plain strings: splitting a phrase into words and cutting the
// WHERE clause out of a statement.
#include "gnlibre/UGnLibre.h"
#include "rtl/strutils.h"

TArrayPalabras TDtmGnLibre::SepararPalabras(const QString& pStFrase) const
{
    TArrayPalabras words;
    QString word;
    const auto finish = [&] {
        if (!rtl::trim(word).isEmpty())
            words.append(word);
        word.clear();
    };
    // Only the blank separates words; tabs and line breaks belong to the word.
    for (QChar c : pStFrase) {
        if (c == u' ')
            finish();
        else
            word.append(c);
    }
    finish();
    return words;
}

QString TDtmGnLibre::SentenciaWhere(const QString& pStSentencia)
{
    // Only a to z change case, so positions in the copy match the statement.
    const QString upper = rtl::upperAscii(pStSentencia);
    const qsizetype start = upper.indexOf(QLatin1String("WHERE"));
    if (start < 0)
        return QString();
    qsizetype end = pStSentencia.size(); // one past the clause
    const qsizetype groupBy = upper.indexOf(QLatin1String("GROUP BY"));
    if (groupBy >= 0)
        end = groupBy;
    const qsizetype orderBy = upper.indexOf(QLatin1String("ORDER BY"));
    if (orderBy >= 0)
        end = orderBy;
    if (end <= start)
        return QString();
    return pStSentencia.mid(start, end - start);
}
