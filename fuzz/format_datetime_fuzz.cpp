// Date-time patterns: a date-time value from the first 8 bytes, the pattern after.

#include "fuzz/fuzz_input.h"
#include "rtl/errors.h"
#include "rtl/formatdatetime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cbpfuzz::Input in(data, size);
    const double value = in.take<double>();
    const QString pattern = in.rest();
    try {
        const QString text = rtl::formatDateTime(pattern, TDateTime(value));
        // The longest expansion is a long day or month name per pattern letter or two.
        if (text.size() > 16 * pattern.size() + 64)
            cbpfuzz::broken("output out of proportion to the pattern");
    } catch (const rtl::Exception&) {
        // a value outside the calendar is refused, not formatted
    }
    return 0;
}
