/*
 * Cuts a selection statement into tokens in a single pass, choosing the token kind by the first
 * character. Each branch either moves the index past what it took or throws, so the loop always
 * ends. The list closes with an End token, which lets a parser look ahead without checking for the
 * end. What the language excludes is refused here, before any grammar is applied.
 */
#include "protocol/selection/tokenizer.h"

namespace protocol::selection {

SelectionError::~SelectionError() = default;

namespace {

// Counted in UTF-16 units, as QString does. The limit also keeps the int conversions of sizes
// below in range.
constexpr int kMaxLength = 64 * 1024;

[[noreturn]] void fail(const QString& what, int position)
{
    throw SelectionError(QStringLiteral("Selección no válida: %1 (posición %2)")
                             .arg(what, QString::number(position)));
}

bool isWordStart(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

std::vector<Token> tokenize(const QString& text)
{
    if (text.size() > kMaxLength)
        throw SelectionError(
            QStringLiteral("Selección no válida: la sentencia es demasiado larga"));
    std::vector<Token> tokens;
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        // Taken before the index moves, so a message points at the start of the token, counting
        // from 1.
        const int pos = i + 1;
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            ++i;
        } else if (isWordStart(c)) {
            int j = i + 1;
            while (j < n && (isWordStart(text.at(j)) || isDigit(text.at(j))))
                ++j;
            // Upper-casing here lets the parser compare keywords exactly. String tokens keep their
            // case.
            tokens.push_back({TokenKind::Word, text.mid(i, j - i).toUpper(), pos});
            i = j;
        } else if (isDigit(c)) {
            int j = i;
            while (j < n && isDigit(text.at(j)))
                ++j;
            // A point needs a digit on both sides: "12." fails here, and ".5" fails earlier
            // because no token starts with a point.
            if (j < n && text.at(j) == u'.') {
                ++j;
                if (j >= n || !isDigit(text.at(j)))
                    fail(QStringLiteral("número mal formado"), pos);
                while (j < n && isDigit(text.at(j)))
                    ++j;
            }
            // Stops "12A" or "1.2.3" from being split quietly into two tokens.
            if (j < n && (isWordStart(text.at(j)) || text.at(j) == u'.'))
                fail(QStringLiteral("número mal formado"), pos);
            tokens.push_back({TokenKind::Number, text.mid(i, j - i), pos});
            i = j;
        } else if (c == u'\'') {
            QString value;
            int j = i + 1;
            bool closed = false;
            while (j < n) {
                const QChar d = text.at(j);
                if (d == u'\'') {
                    // Two quotes in a row stand for one and do not close the text: 'O''B' gives
                    // O'B.
                    if (j + 1 < n && text.at(j + 1) == u'\'') {
                        value += u'\'';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                // Of the control characters below 0x20 only the tab may stand in a text, so a line
                // break inside quotes is an error, though it separates tokens outside.
                if (d.unicode() < 0x20 && d != u'\t')
                    fail(QStringLiteral("carácter de control dentro de un texto"), j + 1);
                value += d;
                ++j;
            }
            if (!closed)
                fail(QStringLiteral("texto sin comilla de cierre"), pos);
            tokens.push_back({TokenKind::String, value, pos});
            i = j;
        } else if (c == u'-' && i + 1 < n && text.at(i + 1) == u'-') {
            fail(QStringLiteral("no se admiten comentarios"), pos);
        } else if (c == u'/' && i + 1 < n && text.at(i + 1) == u'*') {
            fail(QStringLiteral("no se admiten comentarios"), pos);
        } else if (c == u';') {
            fail(QStringLiteral("no se admite el punto y coma"), pos);
        } else if (c == u'<' || c == u'>') {
            QString op(c);
            if (i + 1 < n) {
                const QChar d = text.at(i + 1);
                // Takes the longest operator, so "<>" , "<=" and ">=" become one symbol, whereas
                // "><" stays two.
                if (d == u'=' || (c == u'<' && d == u'>'))
                    op += d;
            }
            tokens.push_back({TokenKind::Symbol, op, pos});
            i += int(op.size());
        } else if (c == u'(' || c == u')' || c == u',' || c == u'*' || c == u'=' || c == u'-' ||
                   c == u'+') {
            tokens.push_back({TokenKind::Symbol, QString(c), pos});
            ++i;
        } else if (c == u'"') {
            fail(QStringLiteral("no se admiten comillas dobles"), pos);
        } else {
            fail(QStringLiteral("carácter no permitido '%1'").arg(c), pos);
        }
    }
    tokens.push_back({TokenKind::End, QString(), n + 1});
    return tokens;
}

} // namespace protocol::selection
