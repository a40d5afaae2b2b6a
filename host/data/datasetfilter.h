#pragma once

#include <functional>
#include <vector>

#include <QString>

#include "rtl/variant.h"

namespace hostfw {

// The filter of a dataset: "field op value" terms joined by AND (an AND inside a quoted value
// belongs to the value), op one of = <> > >= < <=, the value a number, a quoted text ('' for a
// quote) or null. A row passes when every term holds.
class DataSetFilter {
public:
    enum class Op { Equal, NotEqual, Greater, GreaterEqual, Less, LessEqual };
    struct Term {
        int field = -1;
        Op op = Op::Equal;
        rtl::Variant value;
        // Whether a row whose field holds v passes: null only = or <> null; a null value
        // passes no comparison with a value.
        bool holds(const rtl::Variant& v) const;
    };

    // Reads the terms of text (none when it is blank); fieldIndex gives a field's index by name
    // and raises for an unknown one. Raises EDatabaseError "Invalid filter expression: <text>"
    // and keeps no term on a malformed text.
    void parse(const QString& text, const std::function<int(const QString&)>& fieldIndex);
    void clear() { terms_.clear(); }
    bool empty() const { return terms_.empty(); }
    const std::vector<Term>& terms() const { return terms_; }

private:
    std::vector<Term> terms_;
};

} // namespace hostfw
