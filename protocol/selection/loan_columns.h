#pragma once

#include <span>

#include <QString>

namespace protocol::loans {

// How a column of BP_EMPRE is typed: decides which literals a criterion may use and how a
// value is bound.
enum class ColumnKind { SmallInt, Integer, Float, Date, Text };

struct LoanColumn {
    const char* name; // upper case, as in the table
    ColumnKind kind;
    int width;  // characters for text columns, 0 otherwise
    bool fixed; // fixed (blank-padded) text
};

// The 45 columns of BP_EMPRE in table order.
std::span<const LoanColumn> loanColumns();
// Case-insensitive lookup; nullptr when the table has no such column.
const LoanColumn* findLoanColumn(const QString& name);
// "COD_EMPR, RMT_PRES, ..." in table order: the explicit select list of the providers.
QString loanSelectList();

bool isNumeric(ColumnKind kind);

} // namespace protocol::loans
