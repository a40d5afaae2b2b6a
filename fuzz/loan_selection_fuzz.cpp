// The loan-selection grammar: a statement is either refused or rebuilt from canonical names,
// operators and markers only, with one bound value per marker.

#include "fuzz/fuzz_input.h"
#include "protocol/selection/loan_selection.h"

using namespace protocol::selection;

namespace {

bool literalFree(const QString& s)
{
    return !s.contains(u'\'') && !s.contains(u'"') && !s.contains(u';') && !s.contains(u'-')
           && !s.contains(QLatin1String("/*"));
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
    const BoundStatement q = loanQuery(sel, 1);
    if (q.params.size() != sel.values.size() + 1)
        cbpfuzz::broken("the query does not bind the company and every value");
    return 0;
}
