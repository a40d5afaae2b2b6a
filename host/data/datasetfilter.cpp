/*
 * Turns a filter text into field, operator and value terms, and tests a value against one term.
 * parse() cuts the text at unquoted ANDs, matches each piece against one pattern, resolves the
 * field name through the caller's callback and lets readValue() type the literal. Term::holds()
 * then compares a row's value with that literal, settling nulls before any comparison.
 */
#include "host/data/datasetfilter.h"

#include <climits>

#include <QRegularExpression>
#include <QStringList>

#include "rtl/errors.h"

namespace hostfw {

using rtl::Variant;

namespace {

// Splits at AND outside quoted values: 'Rock and Roll' stays one value.
QStringList splitAtAnd(const QString& text)
{
    static const QRegularExpression andSplit(QStringLiteral("\\s+and\\s+"),
                                             QRegularExpression::CaseInsensitiveOption);
    QStringList parts;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A doubled quote flips the flag twice, so 'O''Brien and Co' is still quoted when its AND
        // is reached.
        if (text[i] == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && text[i].isSpace()) {
            // The match is anchored at i; an unanchored one would find an AND further on and cut
            // the text here.
            const auto m = andSplit.match(text, i, QRegularExpression::NormalMatch,
                                          QRegularExpression::AnchorAtOffsetMatchOption);
            if (m.hasMatch()) {
                parts << current;
                current.clear();
                // The loop's own ++i adds the last step: " and " is 5 long, so i moves 4 here and
                // lands on the first character after it.
                i += m.capturedLength() - 1;
                continue;
            }
        }
        current += text[i];
    }
    parts << current;
    return parts;
}

// A quoted text, null, an integer (int when it fits) or a float; false for anything else.
bool readValue(QString v, Variant& out)
{
    // Tested before null and the numbers, so 'null' and '5' in quotes stay texts.
    if (v.size() >= 2 && v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\''))) {
        out = Variant(v.mid(1, v.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'")));
        return true;
    }
    if (v.compare(QStringLiteral("null"), Qt::CaseInsensitive) == 0) {
        out = Variant::null();
        return true;
    }
    bool okInt = false;
    const qint64 i = v.toLongLong(&okInt);
    if (okInt) {
        // 5 becomes an int, 3000000000 exceeds INT_MAX and stays a qint64, and 1.5 fails
        // toLongLong and falls through to the float.
        out = (i >= INT_MIN && i <= INT_MAX) ? Variant(static_cast<int>(i)) : Variant(i);
        return true;
    }
    bool okDbl = false;
    const double d = v.toDouble(&okDbl);
    if (okDbl)
        out = Variant(d);
    return okDbl;
}

} // namespace

void DataSetFilter::parse(const QString& text, const std::function<int(const QString&)>& fieldIndex)
{
    // Cleared first and filled only at the end from a local list, so an exception from here or
    // from fieldIndex leaves no terms.
    terms_.clear();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    const auto invalid = [&text] {
        return rtl::EDatabaseError(QStringLiteral("Invalid filter expression: %1").arg(text));
    };
    // Two-character operators come first in the alternation; otherwise "a >= 5" would match ">"
    // and leave "= 5" as the value.
    static const QRegularExpression term(
        QStringLiteral("^\\s*\\[?([A-Za-z_][A-Za-z0-9_]*)\\]?\\s*(<>|>=|<=|=|>|<)\\s*(.+?)\\s*$"));
    // Must stay in the order of enum Op, since the index is cast to it: ">=" is at 3, which is
    // GreaterEqual.
    static const QStringList ops = {"=", "<>", ">", ">=", "<", "<="};
    std::vector<Term> terms;
    for (const QString& part : splitAtAnd(trimmed)) {
        const auto m = term.match(part);
        if (!m.hasMatch())
            throw invalid();
        Term t;
        t.field = fieldIndex(m.captured(1));
        t.op = static_cast<Op>(ops.indexOf(m.captured(2)));
        if (!readValue(m.captured(3), t.value))
            throw invalid();
        terms.push_back(std::move(t));
    }
    terms_ = std::move(terms);
}

bool DataSetFilter::Term::holds(const Variant& v) const
{
    if (value.isNull()) {
        const bool isNull = v.isEmptyOrNull();
        return (op == Op::Equal && isNull) || (op == Op::NotEqual && !isNull);
    }
    // This covers <> too: a null field does not pass "f <> 5".
    if (v.isEmptyOrNull())
        return false;
    const auto rel = v.compare(value);
    using R = Variant::Relation;
    switch (op) {
    case Op::Equal:
        return rel == R::Equal;
    case Op::NotEqual:
        return rel != R::Equal;
    case Op::Greater:
        return rel == R::Greater;
    case Op::GreaterEqual:
        return rel != R::Less;
    case Op::Less:
        return rel == R::Less;
    case Op::LessEqual:
        return rel != R::Greater;
    }
    return false;
}

} // namespace hostfw
