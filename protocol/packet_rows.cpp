#include "protocol/packet_rows.h"

#include "protocol/datapacket_json.h"

namespace protocol {

void PacketRows::begin(const std::vector<datacore::DataPacketField>& fields,
                       std::vector<quint16>& kinds)
{
    writePacketFields(w_, fields, kinds);
    if (sink_) {
        // The head is a line of its own; the first block starts the rows' first line.
        w_.raw("}\n[");
    } else {
        w_.raw(",\"rows\":[");
    }
}

void PacketRows::flush()
{
    w_.raw("]\n");
    sink_->block(w_.out());
    w_.out().clear();
    // Room for the next block at once: it grows to about the same size.
    w_.out().reserve(blockBytes_ + blockBytes_ / 8);
    w_.ch('[');
    inBlock_ = false;
}

void PacketRows::end()
{
    if (!sink_) {
        w_.raw("],\"count\":").uinteger(count_).ch('}');
        return;
    }
    std::string& out = w_.out();
    if (inBlock_)
        w_.raw("]\n");
    else
        out.pop_back(); // the '[' of a block without rows
    w_.raw("{\"count\":").uinteger(count_).raw("}\n");
}

} // namespace protocol
