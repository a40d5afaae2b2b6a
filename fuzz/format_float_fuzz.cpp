// Number patterns and the general form: a double from the first 8 bytes, the pattern after.

#include <cmath>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "rtl/formatfloat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cbpfuzz::Input in(data, size);
    const long double value = in.take<double>();
    const QString pattern = in.rest();
    const QString text = rtl::formatFloat(pattern, value);
    if (text.size() > 4 * pattern.size() + 64)
        cbpfuzz::broken("output out of proportion to the pattern");

    const QString general = rtl::floatToStr(value);
    if (rtl::formatFloat(QString(), value) != general)
        cbpfuzz::broken("the empty pattern is not the general form");
    if (std::isfinite(value)) {
        // 15 significant digits: the text reads back within half a unit of the 15th digit.
        // Read as a long double: 15 digits of the largest doubles round past their range.
        const QByteArray latin = general.toLatin1();
        char* end = nullptr;
        const long double back = std::strtold(latin.constData(), &end);
        if (end != latin.constData() + latin.size())
            cbpfuzz::broken("the general form does not read back as a number");
        const long double tolerance = std::fabs(value) * 6e-15L + 1e-300L;
        if (std::fabs(back - value) > tolerance)
            cbpfuzz::broken("the general form is not the value to 15 digits");
    }
    return 0;
}
