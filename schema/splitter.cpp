/*
 * Cuts an SQL script into statements in one pass over its characters. splitStatements collects
 * text in cur, skips comments, copies quoted text whole and hands each finished word to
 * BlockTracker, which decides whether a ';' ends the statement or belongs to a procedural body. A
 * word must be handed over before the ';' after it is judged, since an END there may close the
 * body.
 */
#include "schema/schema.h"

namespace schema {
namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'#';
}

// Tracks the words of one statement to tell where a procedural body (BEGIN ... END) ends.
class BlockTracker {
public:
    void reset() { *this = BlockTracker(); }

    void word(const QString& w)
    {
        const QString u = w.toUpper();
        // Four words are enough to recognise "CREATE OR REPLACE TRIGGER"; later ones, such as a
        // column named function, cannot turn a statement into a block.
        if (words_ < 4) {
            lead_ << u;
            ++words_;
            if (words_ == 1 && u == u"DECLARE")
                block_ = true;
            if (lead_.first() == u"CREATE" &&
                (u == u"TRIGGER" || u == u"PROCEDURE" || u == u"FUNCTION"))
                block_ = true;
        }
        if (!block_)
            return;
        // What END closes depends on the next word. IF and LOOP were never counted, so END IF and
        // END LOOP leave the depth alone; END CASE closes a counted CASE and must return before
        // that word opens another.
        if (pendingEnd_) {
            pendingEnd_ = false;
            if (u == u"IF" || u == u"LOOP")
                return;
            --depth_;
            if (u == u"CASE")
                return;
        }
        if (u == u"BEGIN") {
            ++depth_;
            sawBegin_ = true;
        } else if (u == u"CASE") {
            ++depth_;
        } else if (u == u"END") {
            pendingEnd_ = true;
        }
    }

    // Whether a ';' here ends the statement.
    bool semicolonEnds()
    {
        if (pendingEnd_) {
            pendingEnd_ = false;
            --depth_;
        }
        if (!block_)
            return true;
        // Requiring a BEGIN keeps the ';' after a declaration, where depth is still 0, from ending
        // the block. In "BEGIN x; END;" the first ';' sees depth 1 and the second 0.
        return sawBegin_ && depth_ <= 0;
    }

    bool isBlock() const { return block_; }

private:
    QStringList lead_;
    int words_ = 0;
    int depth_ = 0;
    bool block_ = false;
    bool sawBegin_ = false;
    bool pendingEnd_ = false;
};

} // namespace

QStringList splitStatements(const QString& script)
{
    QStringList out;
    QString cur;
    QString word;
    BlockTracker blocks;
    qsizetype lineStart = 0;

    auto flushWord = [&] {
        if (!word.isEmpty()) {
            blocks.word(word);
            word.clear();
        }
    };
    // Blank statements are dropped, so ";;" adds nothing. Text, line start and tracker are reset
    // together because all three describe the current statement.
    auto finish = [&](bool keepSemicolon) {
        flushWord();
        QString s = cur.trimmed();
        if (keepSemicolon && !s.isEmpty())
            s += u';';
        if (!s.isEmpty())
            out << s;
        cur.clear();
        lineStart = 0;
        blocks.reset();
    };
    // A line holding only "/" (Oracle) or "GO" (SQL Server) ends the statement before it.
    auto checkSeparatorLine = [&]() -> bool {
        // lineStart is an index into cur, not the script. Comments are already gone, so "GO --
        // next" still counts as a separator, even inside a block.
        const QString line = cur.mid(lineStart).trimmed();
        if (line == u"/" || line.compare(u"GO", Qt::CaseInsensitive) == 0) {
            word.clear();
            cur.truncate(lineStart);
            finish(false);
            return true;
        }
        return false;
    };

    const qsizetype n = script.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = script.at(i);
        const QChar next = i + 1 < n ? script.at(i + 1) : QChar();
        if (c == u'\'' || c == u'"') {
            flushWord();
            const qsizetype end = [&] {
                qsizetype j = i + 1;
                while (j < n) {
                    if (script.at(j) == c) {
                        if (j + 1 < n && script.at(j + 1) == c) {
                            j += 2; // doubled quote inside the literal
                            continue;
                        }
                        return j;
                    }
                    ++j;
                }
                // An unclosed quote runs to the end of the script.
                return n - 1;
            }();
            cur += script.mid(i, end - i + 1);
            i = end;
            continue;
        }
        if (c == u'-' && next == u'-') {
            flushWord();
            while (i < n && script.at(i) != u'\n')
                ++i;
            // Stepping back lets the loop land on the line break, so the separator check still
            // runs for this line.
            --i; // the line break is handled by the loop
            continue;
        }
        if (c == u'/' && next == u'*') {
            flushWord();
            const qsizetype end = script.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 1;
            cur += u' ';
            continue;
        }
        if (isWordChar(c)) {
            word += c;
            cur += c;
            continue;
        }
        flushWord();
        if (c == u';') {
            if (blocks.semicolonEnds()) {
                finish(blocks.isBlock());
                continue;
            }
            cur += c;
            continue;
        }
        if (c == u'\n') {
            if (checkSeparatorLine())
                continue;
            cur += c;
            lineStart = cur.size();
            continue;
        }
        cur += c;
    }
    flushWord();
    // The last line may lack a line break, so it gets its separator check here; otherwise the
    // remaining text becomes the final statement.
    if (!checkSeparatorLine())
        finish(false);
    return out;
}

} // namespace schema
