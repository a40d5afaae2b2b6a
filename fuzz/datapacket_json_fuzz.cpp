// The protocol's data packet reader: the text reader and the document reader agree, a packet
// read survives its own encoding, and a reply body is either read or refused.

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_input.h"
#include "protocol/datapacket_json.h"
#include "rtl/errors.h"

using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text = cbpfuzz::text(data, size);
    try {
        protocol::readPacketReply(text);
    } catch (const rtl::EOleError&) {
    }

    bool textOk = true;
    datacore::DataPacket fast;
    try {
        fast = protocol::readPacket(text);
    } catch (const rtl::EOleError&) {
        textOk = false;
    }
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        if (textOk)
            cbpfuzz::broken("a text that is not JSON was read as a packet");
        return 0;
    }
    bool docOk = true;
    datacore::DataPacket slow;
    try {
        slow = protocol::dataPacketFromJson(doc);
    } catch (const rtl::EOleError&) {
        docOk = false;
    }
    if (textOk != docOk)
        cbpfuzz::broken("the text and document readers disagree on whether it is valid");
    if (!textOk)
        return 0;
    const json a = protocol::toJson(fast);
    if (a != protocol::toJson(slow))
        cbpfuzz::broken("the text and document readers read different packets");
    try {
        if (protocol::toJson(protocol::dataPacketFromJson(a)) != a)
            cbpfuzz::broken("a packet changed through its own encoding");
        if (protocol::toJson(protocol::readPacket(a.dump())) != a)
            cbpfuzz::broken("a packet changed through its own text");
    } catch (const rtl::EOleError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        cbpfuzz::broken("an encoded packet does not decode");
    }
    return 0;
}
