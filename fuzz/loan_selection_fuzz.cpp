// The loan-selection grammar: a statement is either refused or rebuilt from canonical names,
// operators and markers only, with one bound value per marker, and written back it parses to
// the same selection.

#include <cstdio>

#include <QLocale>
#include <QRegularExpression>

#include "fuzz/fuzz_input.h"
#include "protocol/selection/loan_selection.h"
#include "rtl/datetime.h"

using namespace protocol::selection;

namespace {

// The one piece of fixed text with quotes that the grammar itself writes: the backslash made
// a plain character in LIKE patterns, LIKE REPLACE(:SELn, '\', '\\') ESCAPE '\'.
const QLatin1String kLikeEscape(", '\\', '\\\\') ESCAPE '\\'");

bool literalFree(QString s)
{
    s.remove(kLikeEscape);
    return !s.contains(u'\'') && !s.contains(u'"') && !s.contains(u';') && !s.contains(u'-') &&
           !s.contains(QLatin1String("/*"));
}

// The literal a bound value was read from, in the grammar's own form.
QString literalOf(const rtl::Variant& v)
{
    switch (v.baseType()) {
    case rtl::varDouble:
        return QString::number(v.toDouble(), 'f', QLocale::FloatingPointShortest);
    case rtl::varDate: {
        quint16 y = 0, m = 0, d = 0;
        rtl::decodeDate(v.toDate(), y, m, d);
        return QString::asprintf("'%04d-%02d-%02d'", y, m, d);
    }
    case rtl::varUString:
    case rtl::varString:
    case rtl::varOleStr:
        return u'\'' + QString(v.toString()).replace(u'\'', QLatin1String("''")) + u'\'';
    default:
        return QString::number(v.toInt64());
    }
}

bool sameValue(const rtl::Variant& a, const rtl::Variant& b)
{
    if (a.type() != b.type())
        return false;
    switch (a.baseType()) {
    case rtl::varDouble:
        return a.toDouble() == b.toDouble();
    case rtl::varDate:
        return a.toDate() == b.toDate();
    case rtl::varUString:
    case rtl::varString:
    case rtl::varOleStr:
        return a.toString() == b.toString();
    default:
        return a.toInt64() == b.toInt64();
    }
}

// The statement written again from what was parsed: markers replaced by their literals; empty
// when a value has no literal within the grammar's limits.
QString restated(const LoanSelection& sel)
{
    QString criteria = sel.criteria;
    // A LIKE pattern is written back as the statement gave it, without the wrapper the grammar
    // adds.
    static const QRegularExpression likeWrapper(QStringLiteral("REPLACE\\((:[A-Z0-9_]+)") +
                                                QRegularExpression::escape(kLikeEscape));
    criteria.replace(likeWrapper, QStringLiteral("\\1"));
    // Highest first, so that :SEL1 does not match the start of :SEL10.
    for (auto v = sel.values.rbegin(); v != sel.values.rend(); ++v) {
        const QString literal = literalOf(v->value);
        // Thirty nines read as 1e30, whose shortest form has 31 digits: past the limit.
        if (v->value.baseType() == rtl::varDouble && literal.size() > 30)
            return QString();
        criteria.replace(u':' + v->name, literal);
    }
    QString text = QStringLiteral("SELECT * FROM BP_EMPRE WHERE EST_PRES = 'A'");
    if (!criteria.isEmpty())
        text += QStringLiteral(" AND ") + criteria;
    if (!sel.orderBy.isEmpty())
        text += QStringLiteral(" ORDER BY ") + sel.orderBy;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString statement = cbpfuzz::qtext(data, size);
    LoanSelection sel;
    try {
        sel = parseLoanSelection(statement);
    } catch (const SelectionError&) {
        return 0;
    }
    if (!literalFree(sel.criteria) || !literalFree(sel.orderBy))
        cbpfuzz::broken("text from the statement reached the rebuilt SQL");
    for (const BoundValue& v : sel.values) {
        if (!sel.criteria.contains(u':' + v.name))
            cbpfuzz::broken("a bound value has no marker in the criteria");
    }
    // Parsing the statement written back from the result gives the same result.
    const QString again = restated(sel);
    if (again.isEmpty())
        return 0;
    LoanSelection second;
    try {
        second = parseLoanSelection(again);
    } catch (const SelectionError& e) {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(again), e.what());
        cbpfuzz::broken("a selection written back from its parsed form is refused");
    }
    if (second.criteria != sel.criteria || second.orderBy != sel.orderBy ||
        second.values.size() != sel.values.size()) {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(sel.criteria), qPrintable(second.criteria));
        cbpfuzz::broken("a selection written back parses to something else");
    }
    for (size_t i = 0; i < sel.values.size(); ++i) {
        if (!sameValue(sel.values[i].value, second.values[i].value))
            cbpfuzz::broken("a bound value changed when written back");
    }

    const BoundStatement q = loanQuery(sel, 1);
    if (q.params.size() != sel.values.size() + 1)
        cbpfuzz::broken("the query does not bind the company and every value");
    return 0;
}
