/*
 * Expands bracketed expressions in template text, splits dataset field references and evaluates
 * integer conditions. The functions share no state, and callbacks from the caller give names their
 * meaning, so nothing here depends on a report. A condition is evaluated while it is parsed: one
 * parser serves one call, and its single position moves forward through the text.
 */
#include "host/report/expression.h"

#include "rtl/errors.h"

namespace report::detail {

QString expandText(const QString& text, const std::function<QString(const QString&)>& resolve)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != u'[') {
            out += text[i++];
            continue;
        }
        // Quotes hide a closing bracket: in [Ds."A]B"] the first ] is skipped and the expression
        // ends at the second.
        qsizetype j = i + 1;
        bool quoted = false;
        while (j < text.size() && (quoted || text[j] != u']')) {
            if (text[j] == u'"')
                quoted = !quoted;
            ++j;
        }
        if (j >= text.size()) { // unclosed: literal
            out += text.mid(i);
            break;
        }
        // The result is not scanned again, so a bracket inside a field's value prints as it is.
        out += resolve(text.mid(i + 1, j - i - 1).trimmed());
        i = j + 1;
    }
    return out;
}

bool splitFieldReference(const QString& expr, QString& dataset, QString& field)
{
    // The first dot splits, so A.B.C gives dataset A and field B.C; a dot at either end would
    // leave a part empty.
    const qsizetype dot = expr.indexOf(u'.');
    if (dot <= 0 || dot == expr.size() - 1)
        return false;
    dataset = expr.left(dot).trimmed();
    field = expr.mid(dot + 1).trimmed();
    if (field.size() >= 2 && field.startsWith(u'"') && field.endsWith(u'"'))
        field = field.mid(1, field.size() - 2);
    return !dataset.isEmpty() && !field.isEmpty() && !field.contains(u'"');
}

namespace {

// Recursive descent over the condition text; precedence from low to high:
// OR, AND, NOT, comparison, + -, * DIV MOD, unary minus and primaries.
class Parser {
public:
    Parser(const QString& s, const std::function<qint64(const QString&)>& value)
        : s_(s), value_(value)
    {
    }

    qint64 parse()
    {
        // Text left over after a complete expression is an error: "1 2" is rejected, not read as
        // 1.
        const qint64 v = orExpr();
        skipBlanks();
        if (pos_ != s_.size())
            fail();
        return v;
    }

private:
    // Both members refer to the caller's objects, so a parser must not outlive the call that made
    // it.
    const QString& s_;
    const std::function<qint64(const QString&)>& value_;
    qsizetype pos_ = 0;

    [[noreturn]] void fail() const
    {
        throw rtl::Exception(QStringLiteral("Expresion no valida: %1").arg(s_));
    }
    void skipBlanks()
    {
        while (pos_ < s_.size() && s_[pos_].isSpace())
            ++pos_;
    }
    bool word(const char* w)
    {
        skipBlanks();
        const QLatin1String lw(w);
        if (s_.mid(pos_, lw.size()).compare(lw, Qt::CaseInsensitive) != 0)
            return false;
        // The word must end here, or the start of a longer name would match, as OR does in ORDER.
        const qsizetype end = pos_ + lw.size();
        if (end < s_.size() && (s_[end].isLetterOrNumber() || s_[end] == u'_'))
            return false;
        pos_ = end;
        return true;
    }
    bool symbol(const char* sym)
    {
        skipBlanks();
        const QLatin1String ls(sym);
        if (s_.mid(pos_, ls.size()) != ls)
            return false;
        pos_ += ls.size();
        return true;
    }
    qint64 orExpr()
    {
        qint64 v = andExpr();
        while (word("OR")) {
            // The right side is parsed before the two are combined. Written inside the || it would
            // be skipped when v is true, and its text would stay unread.
            const qint64 r = andExpr();
            v = (v || r) ? 1 : 0;
        }
        return v;
    }
    qint64 andExpr()
    {
        qint64 v = notExpr();
        while (word("AND")) {
            const qint64 r = notExpr();
            v = (v && r) ? 1 : 0;
        }
        return v;
    }
    qint64 notExpr()
    {
        // NOT takes a whole comparison: NOT 1=2 negates 1=2 and gives 1.
        if (word("NOT"))
            return notExpr() ? 0 : 1;
        return comparison();
    }
    qint64 comparison()
    {
        const qint64 l = additive();
        // The two-character operators come before < and >, otherwise <= would match as < and the =
        // left behind would fail. Only one comparison is taken, so 1<2<3 is an error.
        if (symbol("<>"))
            return l != additive();
        if (symbol("<="))
            return l <= additive();
        if (symbol(">="))
            return l >= additive();
        if (symbol("="))
            return l == additive();
        if (symbol("<"))
            return l < additive();
        if (symbol(">"))
            return l > additive();
        return l;
    }
    qint64 additive()
    {
        qint64 v = term();
        for (;;) {
            if (symbol("+"))
                v += term();
            else if (symbol("-"))
                v -= term();
            else
                return v;
        }
    }
    qint64 term()
    {
        qint64 v = unary();
        for (;;) {
            const bool mul = symbol("*");
            const bool div = !mul && word("DIV");
            const bool mod = !mul && !div && word("MOD");
            if (!mul && !div && !mod)
                return v;
            const qint64 r = unary();
            if (mul) {
                v *= r;
            } else {
                if (r == 0)
                    throw rtl::EZeroDivide(QStringLiteral("Division by zero"));
                // Division truncates toward zero and the remainder keeps the sign of the left
                // side: -7 DIV 2 is -3 and -7 MOD 2 is -1.
                v = div ? v / r : v % r;
            }
        }
    }
    qint64 unary()
    {
        if (symbol("-"))
            return -unary();
        return primary();
    }
    qint64 primary()
    {
        skipBlanks();
        if (symbol("(")) {
            const qint64 v = orExpr();
            if (!symbol(")"))
                fail();
            return v;
        }
        // Where an operand is expected, < opens a name; the operator < has already been consumed
        // by comparison().
        if (pos_ < s_.size() && s_[pos_] == u'<') {
            const qsizetype end = s_.indexOf(u'>', pos_);
            if (end < 0)
                fail();
            const QString name = s_.mid(pos_ + 1, end - pos_ - 1).trimmed();
            pos_ = end + 1;
            return value_(name);
        }
        if (word("TRUE"))
            return 1;
        if (word("FALSE"))
            return 0;
        const qsizetype start = pos_;
        while (pos_ < s_.size() && s_[pos_].isDigit())
            ++pos_;
        if (start == pos_)
            fail();
        bool ok = false;
        const qint64 v = s_.mid(start, pos_ - start).toLongLong(&ok);
        // The digits can still fail here when the number does not fit in 64 bits.
        if (!ok)
            fail();
        return v;
    }
};

} // namespace

bool evalCondition(const QString& expr, const std::function<qint64(const QString&)>& value)
{
    // With <LINE> as 3, "(<LINE> MOD 2)<>0" becomes 1<>0 and is true; with 4 it is false.
    return Parser(expr, value).parse() != 0;
}

} // namespace report::detail
