#pragma once

#include <vector>

#include <QString>

#include "protocol/selection/loan_columns.h"
#include "protocol/selection/tokenizer.h"
#include "rtl/variant.h"

namespace protocol::selection {

struct BoundValue {
    QString name;       // marker without the colon
    rtl::Variant value; // typed by its column: smallint, integer, double, string or date
};

// A loan selection as the client stated it, rebuilt from its parsed form: only canonical
// column names, operators and markers appear in the text; every literal is a bound value.
struct LoanSelection {
    QString criteria; // "(...) AND (...)" or empty when the client added none
    QString orderBy;  // "COD_EMPL DESC, RMT_PRES" or empty
    std::vector<BoundValue> values;
    std::vector<QString> terms; // each top-level criterion of `criteria`, with its markers
};

// The selection as a set: each top-level criterion with its literals written back in their
// typed form (integers and floats in shortest decimal, dates yyyy-mm-dd, texts quoted), sorted,
// duplicates dropped, joined by " AND "; the order is left out (it selects the same loans).
// The same criteria in another spacing, case, literal spelling or order give the same text.
QString normalizedSelection(const LoanSelection& selection);

// Parses the statement of the loan dataset: "SELECT * FROM BP_EMPRE WHERE EST_PRES = 'A'"
// followed by AND-ed criteria and an optional ORDER BY (docs/selection-grammar.md). Raises
// SelectionError with a Spanish text for anything else.
LoanSelection parseLoanSelection(const QString& statement);

struct BoundStatement {
    QString sql;
    std::vector<BoundValue> params;
};

// The company marker every rebuilt statement carries.
inline constexpr const char* kCompanyMarker = "PSM_COD_EMPR";

// "COD_EMPR = :PSM_COD_EMPR AND EST_PRES = 'A' [AND criteria]" with the company bound as a
// smallint: the caller's own company is always part of the condition.
BoundStatement loanWhere(const LoanSelection& selection, qint16 company);
// "SELECT <list> FROM BP_EMPRE WHERE <loanWhere> ORDER BY <client order>, RMT_PRES".
BoundStatement loanQuery(const LoanSelection& selection, qint16 company,
                         const QString& selectList = loans::loanSelectList());

} // namespace protocol::selection
