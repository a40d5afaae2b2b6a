// The protocol's data packet reader: the text reader and the document reader agree, a packet
// read survives its own encoding, and a reply body is either read or refused.

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_input.h"
#include "protocol/datapacket_json.h"
#include "protocol/json_ondemand.h"
#include "rtl/errors.h"

using nlohmann::json;

namespace {

// Where the streaming reader differs from a document parser by design: it refuses a member
// name repeated in one object (the document keeps the last) and the rows before the fields, and
// it skips unread what nests deeper than any message needs (checking only its brackets).
class StreamDesign : public nlohmann::json_sax<json> {
public:
    bool refused = false; // a name repeated, the rows before the fields
    bool deep = false;    // nested past the reader's bound

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override
    {
        names_.emplace_back();
        noteDepth();
        return true;
    }
    bool key(string_t& k) override
    {
        if (!names_.back().insert(k).second)
            refused = true;
        if (names_.size() == 1 && k == "rows" && !names_.back().count("fields"))
            refused = true;
        return true;
    }
    bool end_object() override
    {
        names_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        names_.emplace_back();
        noteDepth();
        return true;
    }
    bool end_array() override
    {
        names_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        return false;
    }

private:
    void noteDepth()
    {
        if (names_.size() + 8 > size_t(protocol::ondemand::kMaxJsonDepth))
            deep = true;
    }
    std::vector<std::set<std::string>> names_;
};

StreamDesign streamDesign(std::string_view text)
{
    StreamDesign sax;
    json::sax_parse(text.begin(), text.end(), &sax);
    return sax;
}

} // namespace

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
    const StreamDesign design = streamDesign(text);
    // The document parser takes a NUL byte for the end of the text; JSON has no place for one.
    const json doc = text.find('\0') == std::string_view::npos ? json::parse(text, nullptr, false)
                                                               : json(json::value_t::discarded);
    if (doc.is_discarded()) {
        if (textOk && !design.deep)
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
    if (textOk && !docOk)
        cbpfuzz::broken("the document reader refuses what the text reader takes");
    if (!textOk && docOk && !design.refused && !design.deep)
        cbpfuzz::broken("the text reader refuses what the document reader takes");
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
