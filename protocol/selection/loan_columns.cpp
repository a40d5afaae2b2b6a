/*
 * Holds the fixed column table that column names and literal kinds are checked against. The table
 * is a compile-time constant, so the span and the pointers handed out stay valid for the whole
 * run. Lookup and the select list both walk it from front to back, so its order is also the column
 * order of a SELECT built from loanSelectList().
 */
#include "protocol/selection/loan_columns.h"

#include <array>

#include <QStringList>

namespace protocol::loans {

namespace {

using K = ColumnKind;

// The size is written out: a 46th entry fails to compile, while removing an entry without lowering
// the 45 leaves a last one whose name is null.
constexpr std::array<LoanColumn, 45> kColumns{{
    {"COD_EMPR", K::SmallInt, 0, false}, {"RMT_PRES", K::Integer, 0, false},
    {"RMT_SOLI", K::Integer, 0, false},  {"COD_EMPL", K::Float, 0, false},
    {"NRO_CONT", K::Text, 12, false},    {"COD_TERC", K::Float, 0, false},
    {"COD_PRES", K::SmallInt, 0, false}, {"FEC_DESE", K::Date, 0, false},
    {"FEC_DESC", K::Date, 0, false},     {"FEC_EXT1", K::Date, 0, false},
    {"FEC_EXT2", K::Date, 0, false},     {"FEC_EXT3", K::Date, 0, false},
    {"FEC_PROC", K::Date, 0, false},     {"FEC_CAPI", K::Date, 0, false},
    {"MOD_PRES", K::Text, 1, true},      {"TIP_COMB", K::Text, 1, true},
    {"VAL_PRES", K::Float, 0, false},    {"PLZ_PRES", K::SmallInt, 0, false},
    {"NUM_CUOT", K::SmallInt, 0, false}, {"VAL_CUOT", K::Float, 0, false},
    {"VAL_EXT1", K::Float, 0, false},    {"VAL_EXT2", K::Float, 0, false},
    {"VAL_EXT3", K::Float, 0, false},    {"VAL_SEVI", K::Float, 0, false},
    {"VAL_SINI", K::Float, 0, false},    {"VAL_OTRO", K::Float, 0, false},
    {"CAP_PAGA", K::Float, 0, false},    {"INT_PAGA", K::Float, 0, false},
    {"SEV_PAGA", K::Float, 0, false},    {"SIN_PAGA", K::Float, 0, false},
    {"INM_PAGA", K::Float, 0, false},    {"OTR_PAGA", K::Float, 0, false},
    {"CUO_PAGA", K::Float, 0, false},    {"PER_PAGO", K::SmallInt, 0, false},
    {"SAL_PRES", K::Float, 0, false},    {"SAL_CAPI", K::Float, 0, false},
    {"EST_PRES", K::Text, 1, true},      {"TMV_DECI", K::Float, 0, false},
    {"TQV_DECI", K::Float, 0, false},    {"TSV_DECI", K::Float, 0, false},
    {"TAD_DECI", K::Float, 0, false},    {"ACT_USUA", K::Text, 8, true},
    {"ACT_HORA", K::Date, 0, false},     {"ACT_ESTA", K::Text, 1, true},
    {"RMT_RELI", K::Integer, 0, false},
}};

} // namespace

std::span<const LoanColumn> loanColumns()
{
    return kColumns;
}

// The scan ignores case but returns the table's own entry, so a caller that prints the name of the
// result gets the upper-case spelling: "cod_empl" yields COD_EMPL. The result points into the
// table and must not be freed.
const LoanColumn* findLoanColumn(const QString& name)
{
    for (const auto& c : kColumns) {
        if (name.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}

QString loanSelectList()
{
    QStringList names;
    for (const auto& c : kColumns)
        names << QLatin1String(c.name);
    return names.join(QStringLiteral(", "));
}

bool isNumeric(ColumnKind kind)
{
    return kind == ColumnKind::SmallInt || kind == ColumnKind::Integer || kind == ColumnKind::Float;
}

} // namespace protocol::loans
