#pragma once

#include <vector>

#include <QString>

#include "protocol/selection/loan_columns.h"
#include "protocol/selection/tokenizer.h"
#include "rtl/variant.h"

namespace protocol::selection {

// The other half of the selection grammar: what a client states as a criterion, rendered as
// text the parser accepts. Every value becomes a literal of its column's kind (numbers
// unquoted, dates and texts quoted with '' doubled), so no value can change the statement.

enum class CriterionOp {
    Equal,
    NotEqual,
    Less,
    Greater,
    LessEqual,
    GreaterEqual,
    Like,
    NotLike, // text columns only
    Between,
    NotBetween, // two values
    In,
    NotIn, // one or more values
    IsNull,
    IsNotNull, // no value
};

struct Criterion {
    QString column; // a column name (letters, digits and _)
    loans::ColumnKind kind = loans::ColumnKind::Text;
    CriterionOp op = CriterionOp::Equal;
    std::vector<rtl::Variant> values;
};

// How many values an operator takes: 0, 1, 2, or -1 for "one or more".
int valueCount(CriterionOp op);
// Whether the grammar allows the operator on a column of that kind.
bool allows(loans::ColumnKind kind, CriterionOp op);
// "=", "<>", ..., "LIKE", "NOT BETWEEN", "IN", "IS NOT NULL".
QString operatorText(CriterionOp op);

// A literal of the kind. Numbers take numeric variants or plain decimal text; dates take date
// variants (or text the runtime converts); texts any value. Raises SelectionError, with a
// Spanish text naming the column, for a value the grammar could not carry (out of range,
// fraction for an integer, not a finite number, control characters, over 1024 characters).
QString renderLiteral(loans::ColumnKind kind, const rtl::Variant& value,
                      const QString& column = QString());
// "COLUMN op literal..." without the leading AND.
QString renderCriterion(const Criterion& criterion);

} // namespace protocol::selection
