// Dates typed by a user: the first byte picks the short date format and separator, the rest
// is the text.

#include "fuzz/fuzz_input.h"
#include "rtl/errors.h"
#include "rtl/formatdatetime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cbpfuzz::Input in(data, size);
    const auto pick = in.take<uint8_t>();
    rtl::FormatSettings fs;
    static const char* const formats[] = {"dd/mm/yyyy", "mm/dd/yyyy", "yyyy/mm/dd", "d/m/yy"};
    static const char16_t separators[] = {u'/', u'-', u'.', u' '};
    fs.shortDateFormat = QString::fromLatin1(formats[pick % 4]);
    fs.dateSeparator = QChar(separators[(pick / 4) % 4]);
    fs.twoDigitYearCenturyWindow = (pick / 16) * 7;
    const QString text = in.rest();

    TDateTime date{};
    const bool ok = rtl::tryStrToDate(text, date, fs);
    bool raised = false;
    TDateTime strict{};
    try {
        strict = rtl::strToDate(text, fs);
    } catch (const rtl::EConvertError&) {
        raised = true;
    }
    if (ok == raised)
        cbpfuzz::broken("tryStrToDate and strToDate disagree");
    if (ok && !(strict == date))
        cbpfuzz::broken("tryStrToDate and strToDate give different dates");
    if (ok) {
        // A date read back from its four-digit-year text is the same date.
        fs.shortDateFormat = QStringLiteral("dd/mm/yyyy");
        fs.dateSeparator = u'/';
        const QString again = rtl::formatDateTime(QStringLiteral("dd/mm/yyyy"), date, fs);
        TDateTime back{};
        if (again.size() == 10 && (!rtl::tryStrToDate(again, back, fs) || !(back == date)))
            cbpfuzz::broken("a parsed date does not read back from its own text");
    }
    return 0;
}
