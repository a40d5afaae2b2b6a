/*
 * Prepares statement texts before they reach a driver, by plain scanning and without an SQL
 * grammar. One function resolves the conditional blocks for a database kind, another cuts a text
 * into lines, and the parser turns colon markers into "?" while collecting their names. The parser
 * relies on markerKey() to decide whether two spellings are the same marker. No state is kept
 * between calls, and the parser does not expand conditional blocks itself, so that has to happen
 * first.
 */
#include "host/data/sqltext.h"

#include <QSet>

#include "rtl/errors.h"

namespace hostfw {

// With kindName "pg", "A {IF PG}x{fi}B" gives "A xB"; with another kind it gives "A B". Blocks do
// not nest: the first {fi} after the name closes the block.
QString expandConditionalBlocks(const QString& text, const QString& kindName)
{
    static const QString open = QStringLiteral("{IF ");
    static const QString close = QStringLiteral("{fi}");
    if (!text.contains(open, Qt::CaseInsensitive))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (true) {
        const qsizetype start = text.indexOf(open, pos, Qt::CaseInsensitive);
        if (start < 0) {
            out += QStringView(text).mid(pos);
            break;
        }
        out += QStringView(text).mid(pos, start - pos);
        const qsizetype nameEnd = text.indexOf(QLatin1Char('}'), start);
        const qsizetype end = nameEnd < 0 ? -1 : text.indexOf(close, nameEnd, Qt::CaseInsensitive);
        if (nameEnd < 0 || end < 0)
            throw rtl::EDatabaseError(
                QStringLiteral("Bloque condicional sin cerrar en la sentencia: %1")
                    .arg(text.mid(start, 40)));
        const QString name = text.mid(start + open.size(), nameEnd - start - open.size()).trimmed();
        // The empty check matters for "{IF }": without it, an empty kindName would match that
        // block and keep its text.
        if (name.compare(kindName, Qt::CaseInsensitive) == 0 && !kindName.isEmpty())
            out += QStringView(text).mid(nameEnd + 1, end - nameEnd - 1);
        pos = end + close.size();
    }
    return out;
}

QStringList splitStatementLines(const QString& text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = t.split(QLatin1Char('\n'));
    // Just one empty line is dropped, so "a\n\n" still gives "a" and "", while an empty text gives
    // an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Other names end in upper case as well, so "id" and "Id" meet the key that "ID" already is.
QString markerKey(const QString& name)
{
    // Plain upper-case ASCII names (the usual ones) are their own key: no allocation.
    for (QChar c : name)
        if (c.unicode() > 127 || (c >= QLatin1Char('a') && c <= QLatin1Char('z')))
            return name.toCaseFolded().toUpper();
    return name;
}

// A single pass in which each branch copies its piece and moves i past it. "a = :x AND b = :X"
// gives "a = ? AND b = ?", occurrences x and X, and the single name x, in its first spelling.
ParsedStatement parseStatement(const QString& text)
{
    ParsedStatement p;
    QSet<QString> seen;
    p.positional.reserve(text.size());
    const qsizetype n = text.size();
    auto isNameStart = [](QChar c) { return c.isLetter() || c == QLatin1Char('_'); };
    auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A quoted text or identifier; a doubled quote stays inside.
            qsizetype j = i + 1;
            while (j < n) {
                if (text[j] == c) {
                    if (j + 1 < n && text[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // For an unclosed quote j stops at n, so the limit keeps the slice inside the text and
            // the rest is copied as quoted.
            const qsizetype end = std::min(j + 1, n);
            p.positional += QStringView(text).mid(i, end - i);
            i = end;
        } else if (c == QLatin1Char('-') && i + 1 < n && text[i + 1] == QLatin1Char('-')) {
            qsizetype j = text.indexOf(QLatin1Char('\n'), i);
            if (j < 0)
                j = n;
            p.positional += QStringView(text).mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char('/') && i + 1 < n && text[i + 1] == QLatin1Char('*')) {
            qsizetype j = text.indexOf(QStringLiteral("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            p.positional += QStringView(text).mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char(':')) {
            // Both characters are taken together, otherwise the second colon of "::text" would
            // start a marker named text.
            if (i + 1 < n && (text[i + 1] == QLatin1Char(':') || text[i + 1] == QLatin1Char('='))) {
                p.positional += QStringView(text).mid(i, 2);
                i += 2;
            } else if (i + 1 < n && isNameStart(text[i + 1])) {
                // Digits are allowed after the first character only: ":R0_1" is one marker, while
                // the colon in "12:30" is copied as it stands.
                qsizetype j = i + 1;
                while (j < n && isNameChar(text[j]))
                    ++j;
                const QString name = text.mid(i + 1, j - i - 1);
                p.occurrences << name;
                // A set, not a scan of the names: a many-row INSERT has thousands of them.
                const QString folded = markerKey(name);
                if (!seen.contains(folded)) {
                    seen.insert(folded);
                    p.names << name;
                }
                p.positional += QLatin1Char('?');
                i = j;
            } else {
                p.positional += c;
                ++i;
            }
        } else {
            p.positional += c;
            ++i;
        }
    }
    return p;
}

} // namespace hostfw
