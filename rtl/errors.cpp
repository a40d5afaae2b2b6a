/*
 * Keeps an exception's text both as a QString and as the UTF-8 bytes behind what(), and anchors
 * the classes' vtables through out-of-line destructors.
 */
#include "rtl/errors.h"

#include <utility>

namespace rtl {

Exception::Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

Exception::~Exception() = default;

void Exception::setMessage(QString message)
{
    message_ = std::move(message);
    // Invalidates any pointer obtained earlier from what().
    utf8_ = message_.toUtf8();
}

EConvertError::~EConvertError() = default;
EVariantError::~EVariantError() = default;
EInOutError::~EInOutError() = default;
EZeroDivide::~EZeroDivide() = default;
EInvalidOp::~EInvalidOp() = default;
EListError::~EListError() = default;
EInvalidCast::~EInvalidCast() = default;
EDatabaseError::~EDatabaseError() = default;
EOleError::~EOleError() = default;

} // namespace rtl
