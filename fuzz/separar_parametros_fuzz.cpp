// The host's parameter string: split into items, the first "AND..." item moved out.

#include "fuzz/fuzz_input.h"
#include "plugin/SepararParametros.h"
#include "rtl/strutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = cbpfuzz::qtext(data, size);
    // The call takes this copy and changes it into the moved item; the untouched input is needed
    // for the size check and the last call.
    QString par = input;
    const QStringList items = cbp::SepararParametros(par);
    if (!par.isEmpty() && !rtl::upperAscii(par).startsWith(u"AND"))
        cbpfuzz::broken("the moved item does not begin with AND");
    for (const QString& item : items) {
        if (rtl::upperAscii(item).startsWith(u"AND"))
            cbpfuzz::broken("an AND item stayed in the list");
    }
    // For empty input this also demands an empty list.
    if (items.size() > input.size())
        cbpfuzz::broken("more items than characters");
    // The result is not checked; the call only has to return normally.
    cbp::SepararVersionCliente(input);
    return 0;
}
