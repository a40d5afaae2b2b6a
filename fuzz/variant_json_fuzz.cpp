// The protocol's variant decoder. The text path (variantFromText) and the document path
// (variantFromJson on the parsed text) must agree, and a decoded variant must survive its own
// encoding.

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_input.h"
#include "protocol/variant_json.h"
#include "rtl/errors.h"

using nlohmann::json;

namespace {

template <typename T, typename Encode>
void check(std::string_view text, T (*fromText)(std::string_view), T (*fromJson)(const json&),
           Encode encode)
{
    bool textOk = true;
    T fast;
    try {
        fast = fromText(text);
    } catch (const rtl::EOleError&) {
        textOk = false;
    }
    // The document parser takes a NUL byte for the end of the text; JSON has no place for one.
    const json doc = text.find('\0') == std::string_view::npos ? json::parse(text, nullptr, false)
                                                               : json(json::value_t::discarded);
    if (doc.is_discarded()) {
        if (textOk)
            cbpfuzz::broken("a text that is not JSON was read as a variant");
        return;
    }
    bool docOk = true;
    T slow;
    try {
        slow = fromJson(doc);
    } catch (const rtl::EOleError&) {
        docOk = false;
    }
    if (textOk != docOk)
        cbpfuzz::broken("the text and document readers disagree on whether it is valid");
    if (!textOk)
        return;
    const json a = encode(fast);
    if (a != encode(slow))
        cbpfuzz::broken("the text and document readers read different values");
    T back;
    try {
        back = fromJson(a);
    } catch (const rtl::EOleError& e) {
        std::fprintf(stderr, "%s\n%s\n", e.what(), a.dump().c_str());
        cbpfuzz::broken("an encoded variant does not decode");
    }
    if (encode(back) != a)
        cbpfuzz::broken("a variant changed through its own encoding");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text = cbpfuzz::text(data, size);
    check<rtl::Variant>(text, &protocol::variantFromText, &protocol::variantFromJson,
                        [](const rtl::Variant& v) { return protocol::toJson(v); });
    check<rtl::VariantList>(text, &protocol::variantsFromText, &protocol::variantListFromJson,
                            [](const rtl::VariantList& v) { return protocol::toJson(v); });
    return 0;
}
