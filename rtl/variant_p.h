#pragma once

// Internal helpers shared by the variant sources; not installed API.

#include <vector>

#include <QString>

#include "rtl/variant.h"

namespace rtl {

struct Variant::ArrayData {
    int lowBound = 0;
    VariantList items;
};

} // namespace rtl

namespace rtl::detail {

[[noreturn]] void throwCannotConvert(quint16 from, quint16 to);
[[noreturn]] void throwOverflow(quint16 from, quint16 to);
[[noreturn]] void throwInvalidOp();

} // namespace rtl::detail
