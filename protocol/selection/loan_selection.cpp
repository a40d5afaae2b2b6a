/*
 * Turns a client's SELECT statement into SQL built anew, with its literals replaced by markers and
 * kept beside it as typed values. parseLoanSelection() tokenizes the text and runs a
 * recursive-descent parser whose methods share one token position and write canonical SQL while
 * they read. loanWhere() and loanQuery() then put the company and state conditions in front of the
 * criteria and complete the ordering. normalizedSelection() goes the other way and writes the
 * values back into the terms, giving a text that can be compared. Marker numbers tie text and
 * values together: SELn stands for the n-th entry of values.
 */
#include "protocol/selection/loan_selection.h"

#include <charconv>

#include <QRegularExpression>
#include <QStringList>

#include "rtl/datetime.h"

namespace protocol::selection {

namespace {

using loans::ColumnKind;
using loans::LoanColumn;

// Bounds the recursion of condition(). A top-level criterion starts at depth 0 and each "(" or NOT
// adds one, so 16 nested levels pass and the 17th fails.
constexpr int kMaxDepth = 16;
// Counts the literals of the whole statement, not of one IN list, so the markers run from SEL1 to
// SEL500 at most.
constexpr int kMaxValues = 500;
constexpr int kMaxTextLength = 1024;

// The required opening, one token per entry. The 'A' that ends it is a string token, so
// parseBase() checks it separately.
const char* const kBase[] = {"SELECT", "*", "FROM", "BP_EMPRE", "WHERE", "EST_PRES", "="};

// Reads the tokens once from left to right, without going back. Methods named accept... advance
// only on a match, those named expect... fail without one, and each grammar method leaves the
// position just after what it read. An instance serves for one parse(), which moves the collected
// values out.
class Parser {
public:
    // The list must end in an End token, as tokenize() leaves it: peek() reads without a bounds
    // check and relies on that last entry.
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    LoanSelection parse()
    {
        parseBase();
        QStringList criteria;
        LoanSelection result;
        while (acceptWord("AND")) {
            // The outer parentheses keep each criterion a single operand of the joining AND. For
            // "AND (COD_EMPL = 5 OR COD_EMPL = 7)" the term becomes "((COD_EMPL = :SEL1) OR
            // (COD_EMPL = :SEL2))".
            criteria << QLatin1Char('(') + condition(0) + QLatin1Char(')');
            result.terms.push_back(criteria.back());
        }
        result.criteria = criteria.join(QStringLiteral(" AND "));
        if (acceptWord("ORDER")) {
            expectWord("BY");
            result.orderBy = orderList();
        }
        // Whatever the grammar did not consume is an error. An OR can only turn up here outside
        // parentheses, since disjunction() consumes those inside.
        if (peek().kind != TokenKind::End) {
            if (isWord("OR"))
                fail(QStringLiteral("OR solo se admite dentro de paréntesis"));
            if (isWord("UNION"))
                fail(QStringLiteral("no se admite UNION"));
            fail(QStringLiteral("texto inesperado '%1'").arg(peek().text));
        }
        result.values = std::move(values_);
        return result;
    }

private:
    std::vector<Token> tokens_;
    size_t at_ = 0;
    std::vector<BoundValue> values_;

    const Token& peek() const { return tokens_[at_]; }
    // Stays on the last token instead of running past it, so End can be read repeatedly.
    const Token& next() { return tokens_[at_ < tokens_.size() - 1 ? at_++ : at_]; }

    [[noreturn]] void fail(const QString& what) const
    {
        // The position reported is that of the current token, so a check has to fail before the
        // token is passed if the message is to point at it.
        throw SelectionError(QStringLiteral("Selección no válida: %1 (posición %2)")
                                 .arg(what, QString::number(peek().position)));
    }

    bool isWord(const char* word) const
    {
        return peek().kind == TokenKind::Word && peek().text == QLatin1String(word);
    }
    bool isSymbol(const char* symbol) const
    {
        return peek().kind == TokenKind::Symbol && peek().text == QLatin1String(symbol);
    }
    bool acceptWord(const char* word)
    {
        if (!isWord(word))
            return false;
        // No bounds check is needed: the token just matched is a Word, so at least End still
        // follows it.
        ++at_;
        return true;
    }
    bool acceptSymbol(const char* symbol)
    {
        if (!isSymbol(symbol))
            return false;
        ++at_;
        return true;
    }
    void expectWord(const char* word)
    {
        if (!acceptWord(word))
            fail(QStringLiteral("se esperaba %1").arg(QLatin1String(word)));
    }
    void expectSymbol(const char* symbol)
    {
        if (!acceptSymbol(symbol))
            fail(QStringLiteral("se esperaba '%1'").arg(QLatin1String(symbol)));
    }

    void parseBase()
    {
        for (const char* part : kBase) {
            // The first character of the entry decides which token kind to expect: "*" and "=" are
            // symbols, the rest are words.
            const bool symbol = !QChar::isLetter(char16_t(part[0]));
            if (symbol ? !acceptSymbol(part) : !acceptWord(part))
                fail(QStringLiteral("la sentencia debe empezar con "
                                    "\"SELECT * FROM BP_EMPRE WHERE EST_PRES = 'A'\""));
        }
        if (peek().kind != TokenKind::String || peek().text != QLatin1String("A"))
            fail(QStringLiteral("la sentencia debe empezar con "
                                "\"SELECT * FROM BP_EMPRE WHERE EST_PRES = 'A'\""));
        ++at_;
    }

    // condition = predicate | NOT condition | "(" disjunction ")"
    QString condition(int depth)
    {
        if (depth > kMaxDepth)
            fail(QStringLiteral("demasiados paréntesis anidados"));
        // NOT takes just the one condition after it, so it binds tighter than AND and OR, and the
        // added parentheses keep that reading in the output. It uses up a nesting level as a
        // parenthesis does, so a long run of NOTs meets the limit too.
        if (acceptWord("NOT"))
            return QStringLiteral("NOT (") + condition(depth + 1) + QLatin1Char(')');
        if (acceptSymbol("(")) {
            if (isWord("SELECT"))
                fail(QStringLiteral("no se admiten subconsultas"));
            // The client's own parentheses are not copied; joined() and the callers add those the
            // result needs. A doubled pair such as "((COD_EMPL = 5))" comes back as "COD_EMPL =
            // :SEL1".
            QString inner = disjunction(depth + 1);
            if (!acceptSymbol(")"))
                fail(QStringLiteral("falta el paréntesis de cierre"));
            return inner;
        }
        return predicate();
    }

    // One operand as it is, several each in parentheses.
    static QString joined(const QStringList& parts, const char* separator)
    {
        if (parts.size() == 1)
            return parts.first();
        // The separator carries the inner parentheses: parts A and B with ") OR (" give "(A) OR
        // (B)".
        return QLatin1Char('(') + parts.join(QLatin1String(separator)) + QLatin1Char(')');
    }

    // OR is the loosest operator: each of its operands is a whole conjunction(), so "A OR B AND C"
    // is read as A OR (B AND C). The depth is passed on unchanged, because operands side by side
    // do not nest.
    QString disjunction(int depth)
    {
        QStringList terms{conjunction(depth)};
        while (acceptWord("OR"))
            terms << conjunction(depth);
        return joined(terms, ") OR (");
    }

    // The AND inside a BETWEEN never reaches this loop, since predicate() has consumed it together
    // with the high value.
    QString conjunction(int depth)
    {
        QStringList factors{condition(depth)};
        while (acceptWord("AND"))
            factors << condition(depth);
        return joined(factors, ") AND (");
    }

    // Yields the table's entry rather than the client's word, which is how only known column names
    // get into the SQL, in the table's spelling. The failures are told apart so that a subquery or
    // a function call gets its own message.
    const LoanColumn& column()
    {
        if (peek().kind != TokenKind::Word)
            fail(QStringLiteral("se esperaba una columna de BP_EMPRE"));
        const LoanColumn* col = loans::findLoanColumn(peek().text);
        if (!col) {
            if (isWord("SELECT"))
                fail(QStringLiteral("no se admiten subconsultas"));
            // Looking one token ahead stays in range, because the current token is a Word and End
            // comes after it.
            if (tokens_[at_ + 1].kind == TokenKind::Symbol && tokens_[at_ + 1].text == u"(")
                fail(QStringLiteral("función no permitida '%1'").arg(peek().text));
            fail(QStringLiteral("columna desconocida '%1'").arg(peek().text));
        }
        ++at_;
        return *col;
    }

    // operand = column | UPPER "(" column ")"
    QString predicate()
    {
        bool upper = false;
        const LoanColumn* col = nullptr;
        // Tested before the column lookup, since UPPER is no column of the table and would be
        // reported as a function that is not allowed.
        if (isWord("UPPER")) {
            ++at_;
            expectSymbol("(");
            col = &column();
            expectSymbol(")");
            if (col->kind != ColumnKind::Text)
                fail(QStringLiteral("UPPER solo se admite sobre columnas de texto"));
            upper = true;
        } else {
            col = &column();
        }
        const QString name = QLatin1String(col->name);
        const QString operand = upper ? QStringLiteral("UPPER(%1)").arg(name) : name;

        if (acceptWord("IS")) {
            const bool negated = acceptWord("NOT");
            expectWord("NULL");
            return operand +
                   (negated ? QStringLiteral(" IS NOT NULL") : QStringLiteral(" IS NULL"));
        }
        // The order of the list does not matter: "<=" arrives from the tokenizer as one symbol, so
        // the test for "<" cannot take half of it.
        for (const char* op : {"=", "<>", "<=", ">=", "<", ">"}) {
            if (acceptSymbol(op))
                return operand + QLatin1Char(' ') + QLatin1String(op) + QLatin1Char(' ') +
                       literal(*col);
        }
        // A NOT here belongs to LIKE, BETWEEN or IN. Followed by anything else, as in "COD_EMPL
        // NOT = 5", it drops through to the last failure.
        const bool negated = acceptWord("NOT");
        const QString no = negated ? QStringLiteral("NOT ") : QString();
        if (acceptWord("LIKE")) {
            if (col->kind != ColumnKind::Text)
                fail(QStringLiteral("LIKE solo se admite sobre columnas de texto"));
            // PostgreSQL reads a backslash in a pattern as an escape, SQLite does not: the
            // backslashes are made literal and named as the escape, so both read it alike.
            return operand + QLatin1Char(' ') + no + QStringLiteral("LIKE REPLACE(") +
                   literal(*col) + QStringLiteral(", '\\', '\\\\') ESCAPE '\\'");
        }
        if (acceptWord("BETWEEN")) {
            // Both literals are read in statements of their own, so the low one is bound first and
            // gets the lower marker number.
            const QString low = literal(*col);
            expectWord("AND");
            const QString high = literal(*col);
            return operand + QLatin1Char(' ') + no + QStringLiteral("BETWEEN ") + low +
                   QStringLiteral(" AND ") + high;
        }
        if (acceptWord("IN")) {
            expectSymbol("(");
            if (isWord("SELECT"))
                fail(QStringLiteral("no se admiten subconsultas"));
            // The first literal is read before the loop, so an empty list "IN ()" is refused.
            QStringList items{literal(*col)};
            while (acceptSymbol(","))
                items << literal(*col);
            if (!acceptSymbol(")"))
                fail(QStringLiteral("falta el paréntesis de cierre"));
            return operand + QLatin1Char(' ') + no + QStringLiteral("IN (") +
                   items.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
        fail(QStringLiteral("operador no permitido después de %1").arg(name));
    }

    // Stores the value and returns its marker with the colon; the stored name goes without it. The
    // number is the index plus one, so SEL1 is values_[0]. normalizedSelection() finds values by
    // this rule, so entries must not be reordered or removed.
    QString bind(rtl::Variant value)
    {
        if (int(values_.size()) >= kMaxValues)
            fail(QStringLiteral("demasiados valores en la selección"));
        const QString marker = QStringLiteral("SEL%1").arg(values_.size() + 1);
        values_.push_back({marker, std::move(value)});
        return QLatin1Char(':') + marker;
    }

    // A literal of the column's type, bound as a value; returns its marker text.
    QString literal(const LoanColumn& col)
    {
        if (isWord("SELECT"))
            fail(QStringLiteral("no se admiten subconsultas"));
        const QString name = QLatin1String(col.name);
        switch (col.kind) {
        case ColumnKind::SmallInt:
        case ColumnKind::Integer:
        case ColumnKind::Float:
            return bind(number(col));
        case ColumnKind::Date:
            return bind(date(name));
        case ColumnKind::Text:
            // UPPER around a value is kept as a call on the marker; the bound text itself is not
            // changed to upper case here.
            if (acceptWord("UPPER")) {
                expectSymbol("(");
                const QString marker = bind(text(name));
                expectSymbol(")");
                return QStringLiteral("UPPER(%1)").arg(marker);
            }
            return bind(text(name));
        }
        fail(QStringLiteral("tipo de columna no soportado"));
    }

    rtl::Variant number(const LoanColumn& col)
    {
        QString digits;
        // The tokenizer gives signs as symbols of their own, so a minus is put back in front of
        // the digits here and a plus is simply dropped.
        if (acceptSymbol("-"))
            digits = QStringLiteral("-");
        else
            acceptSymbol("+");
        if (peek().kind != TokenKind::Number)
            fail(QStringLiteral("%1 requiere un valor numérico").arg(QLatin1String(col.name)));
        digits += peek().text;
        if (digits.size() > 30)
            fail(QStringLiteral("número demasiado largo"));
        // An integer column refuses a decimal point even when the fraction is zero: "5.0" skips
        // both branches below, ok stays false and the value is reported as not valid.
        const bool fraction = digits.contains(u'.');
        bool ok = false;
        rtl::Variant value;
        if (col.kind == ColumnKind::Float) {
            value = rtl::Variant(digits.toDouble(&ok));
        } else if (!fraction) {
            const qlonglong v = digits.toLongLong(&ok);
            const qlonglong lo = col.kind == ColumnKind::SmallInt ? -32768 : -2147483648LL;
            const qlonglong hi = col.kind == ColumnKind::SmallInt ? 32767 : 2147483647LL;
            // The range is checked on the 64-bit value before it is narrowed. For a SmallInt,
            // -32768 passes and 40000 fails instead of wrapping.
            ok = ok && v >= lo && v <= hi;
            if (ok)
                value = col.kind == ColumnKind::SmallInt ? rtl::Variant::fromSmallint(qint16(v))
                                                         : rtl::Variant(int(v));
        }
        if (!ok)
            fail(QStringLiteral("valor no válido para %1").arg(QLatin1String(col.name)));
        // Passed only after the checks, so a failure still points at the number.
        ++at_;
        return value;
    }

    QString text(const QString& name)
    {
        if (peek().kind != TokenKind::String)
            fail(QStringLiteral("%1 requiere un texto entre comillas").arg(name));
        if (peek().text.size() > kMaxTextLength)
            fail(QStringLiteral("texto demasiado largo"));
        return next().text;
    }

    rtl::Variant date(const QString& name)
    {
        if (peek().kind != TokenKind::String)
            fail(QStringLiteral("%1 requiere una fecha entre comillas").arg(name));
        // Slashes mean day first and hyphens year first: '5/3/2024' and '2024-03-05' both give 5
        // March 2024. The hyphen form needs two digits for month and day, the slash form takes one
        // or two.
        static const QRegularExpression dmy(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{4})$"));
        static const QRegularExpression ymd(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
        const QString t = peek().text;
        int y = 0, m = 0, d = 0;
        if (const auto a = dmy.match(t); a.hasMatch()) {
            d = a.captured(1).toInt(), m = a.captured(2).toInt(), y = a.captured(3).toInt();
        } else if (const auto b = ymd.match(t); b.hasMatch()) {
            y = b.captured(1).toInt(), m = b.captured(2).toInt(), d = b.captured(3).toInt();
        } else {
            fail(QStringLiteral("fecha no válida '%1' (use dd/mm/aaaa o aaaa-mm-dd)").arg(t));
        }
        TDateTime value = 0;
        // The patterns test only the shape, so 31/02/2024 gets past them and it is the calendar
        // check that decides.
        if (!rtl::tryEncodeDate(y, m, d, value))
            fail(QStringLiteral("fecha no válida '%1'").arg(t));
        ++at_;
        return rtl::Variant::fromDate(value);
    }

    QString orderList()
    {
        QStringList keys;
        do {
            QString key = QLatin1String(column().name);
            // ASC is consumed but not written, being the default in SQL, so "COD_EMPL ASC" and
            // "COD_EMPL" give the same text.
            if (acceptWord("DESC"))
                key += QStringLiteral(" DESC");
            else
                acceptWord("ASC");
            keys << key;
        } while (acceptSymbol(","));
        return keys.join(QStringLiteral(", "));
    }
};

// Writes a bound value as text for comparison. It goes by the type the value was given when
// parsed, so different spellings of one value meet in a single form.
QString typedLiteral(const rtl::Variant& v)
{
    switch (v.baseType()) {
    case rtl::varSmallint:
    case rtl::varInteger:
        return QString::number(v.toInt());
    case rtl::varDouble: {
        char buf[32];
        // Without a format or precision, to_chars writes the shortest text that reads back as the
        // same double: 5, 5.0 and 5.00 all give "5". That takes at most 24 characters, so the
        // buffer suffices and the error code is not looked at.
        const auto r = std::to_chars(buf, buf + sizeof buf, v.toDouble());
        return QString::fromLatin1(buf, int(r.ptr - buf));
    }
    case rtl::varDate: {
        quint16 y = 0, m = 0, d = 0;
        rtl::decodeDate(v.toDate(), y, m, d);
        return QStringLiteral("'%1-%2-%3'")
            .arg(y, 4, 10, QLatin1Char('0'))
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(d, 2, 10, QLatin1Char('0'));
    }
    default: {
        QString t = v.toString();
        // A quote inside the text is doubled so that it cannot be taken for the closing one: O'B
        // becomes 'O''B'.
        t.replace(QLatin1Char('\''), QStringLiteral("''"));
        return QLatin1Char('\'') + t + QLatin1Char('\'');
    }
    }
}

} // namespace

QString normalizedSelection(const LoanSelection& selection)
{
    static const QRegularExpression marker(QStringLiteral(":SEL([0-9]+)"));
    QStringList terms;
    for (const QString& term : selection.terms) {
        QString out;
        qsizetype at = 0;
        for (auto it = marker.globalMatch(term); it.hasNext();) {
            const auto m = it.next();
            // Markers count from 1. A number with no matching value, including SEL0, whose index
            // wraps round to a huge one, leaves the marker in place.
            const size_t index = m.captured(1).toULongLong() - 1;
            out += term.mid(at, m.capturedStart() - at);
            // Values go into a separate output and only the original term is searched, so a text
            // value that happens to contain ":SEL2" is not replaced in turn.
            out += index < selection.values.size() ? typedLiteral(selection.values[index].value)
                                                   : m.captured(0);
            at = m.capturedEnd();
        }
        terms << out + term.mid(at);
    }
    // Sorting comes after the values are written in, because marker numbers depend on the client's
    // order. Whole terms are sorted; operands inside a term keep their order.
    terms.sort();
    terms.removeDuplicates();
    return terms.join(QStringLiteral(" AND "));
}

LoanSelection parseLoanSelection(const QString& statement)
{
    return Parser(tokenize(statement)).parse();
}

// The client's criteria only ever follow an AND, and each is in parentheses, so they can narrow
// the company's loans but not widen them. The company value comes first in params, followed by the
// client's in marker order.
BoundStatement loanWhere(const LoanSelection& selection, qint16 company)
{
    BoundStatement out;
    out.sql =
        QStringLiteral("COD_EMPR = :%1 AND EST_PRES = 'A'").arg(QLatin1String(kCompanyMarker));
    if (!selection.criteria.isEmpty())
        out.sql += QStringLiteral(" AND ") + selection.criteria;
    out.params.push_back({QLatin1String(kCompanyMarker), rtl::Variant::fromSmallint(company)});
    out.params.insert(out.params.end(), selection.values.begin(), selection.values.end());
    return out;
}

// The select list goes into the SQL as given, so it must come from program text and not from a
// client.
BoundStatement loanQuery(const LoanSelection& selection, qint16 company, const QString& selectList)
{
    BoundStatement out = loanWhere(selection, company);
    QString order = selection.orderBy;
    // Looks for RMT_PRES as a whole sort key in either direction. "COD_EMPL DESC" becomes
    // "COD_EMPL DESC, RMT_PRES", while "RMT_PRES DESC" is left alone. Rows that tie on the
    // client's keys thus still come in RMT_PRES order.
    static const QRegularExpression hasLoanKey(QStringLiteral("(^|, )RMT_PRES( DESC)?(,|$)"));
    if (order.isEmpty())
        order = QStringLiteral("RMT_PRES");
    else if (!hasLoanKey.match(order).hasMatch())
        order += QStringLiteral(", RMT_PRES");
    // arg() with three strings fills the places in one pass and does not look for place markers in
    // the inserted text.
    out.sql = QStringLiteral("SELECT %1 FROM BP_EMPRE WHERE %2 ORDER BY %3")
                  .arg(selectList, out.sql, order);
    return out;
}

} // namespace protocol::selection
