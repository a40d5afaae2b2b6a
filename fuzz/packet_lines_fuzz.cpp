// The reader of provider replies sent as lines: whatever the pieces the bytes come in, it reads
// the same rows or refuses with the same text, and the rows it reads survive being written as
// lines again.

#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "protocol/datapacket_json.h"
#include "protocol/json_writer.h"
#include "protocol/packet_lines.h"
#include "protocol/packet_rows.h"
#include "rtl/errors.h"

namespace {

// Keeps what the reader delivers. The field list is replaced by each begin and rows are appended,
// so rows already delivered stay here if the reader later throws.
struct Collect : datacore::PacketSink {
    datacore::DataPacket got;
    void begin(const std::vector<datacore::DataPacketField>& fields, size_t) override
    {
        got.fields = fields;
    }
    void row(std::vector<rtl::Variant>& values) override { got.rows.push_back(values); }
};

// The packet is filled for a refusal too, with the rows read before it, so two failed reads can
// also be compared row by row.
struct Outcome {
    bool ok = false;
    QString message; // the refusal, or the server's error
    datacore::DataPacket packet;
};

// Feeds the text in steps of piece bytes. The piece must be at least 1, or the loop would never
// advance; empty text goes straight to finish.
Outcome read(std::string_view text, size_t piece)
{
    Outcome out;
    Collect sink;
    try {
        protocol::PacketLines lines(sink);
        for (size_t at = 0; at < text.size(); at += piece) {
            lines.put(text.substr(at, piece));
            // Taking after every put makes the reader work on incomplete lines, which is the case
            // under test.
            lines.take();
        }
        const protocol::PacketReply reply = lines.finish();
        out.ok = !reply.error;
        out.message = reply.message;
    } catch (const rtl::EOleError& e) {
        out.message = e.message();
    }
    out.packet = std::move(sink.got);
    return out;
}

// Writes a packet through PacketRows, giving each cell the kind that begin filled in for its
// column.
std::string asLines(const datacore::DataPacket& p)
{
    struct Blocks : protocol::LineBlockSink {
        std::string text;
        void block(std::string& t) override { text += t; }
    } blocks;
    std::string out;
    protocol::JsonWriter w(out);
    protocol::PacketRows rows(w, blocks, 256);
    std::vector<quint16> kinds;
    rows.begin(p.fields, kinds);
    for (const auto& r : p.rows) {
        protocol::JsonWriter& cells = rows.row();
        for (size_t c = 0; c < r.size(); ++c) {
            if (c)
                cells.ch(',');
            protocol::writePacketCell(cells, r[c], kinds[c]);
        }
        rows.rowEnd();
    }
    rows.end();
    // Blocks already handed to the sink come first; the text still in the writer's buffer follows
    // them.
    return blocks.text + out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cbpfuzz::Input in(data, size);
    // Gives 1 to 64: a byte of 0 gives 1, 63 gives 64, and 64 gives 1 again.
    const size_t piece = 1 + in.take<uint8_t>() % 64;
    const QByteArray bytes = in.restBytes();
    const std::string_view text(bytes.constData(), size_t(bytes.size()));

    // One more than the length passes the text in a single put and keeps the step above zero for
    // empty text.
    const Outcome whole = read(text, text.size() + 1);
    const Outcome pieces = read(text, piece);
    if (whole.ok != pieces.ok || whole.message != pieces.message)
        cbpfuzz::broken("the pieces a reply comes in change how it is read");
    // Compared before the check on ok, so rows delivered ahead of a refusal must match as well.
    if (protocol::toJson(whole.packet) != protocol::toJson(pieces.packet))
        cbpfuzz::broken("the pieces a reply comes in change its rows");
    if (!whole.ok)
        return 0;
    const Outcome again = read(asLines(whole.packet), piece);
    if (!again.ok || protocol::toJson(again.packet) != protocol::toJson(whole.packet))
        cbpfuzz::broken("rows read from lines do not survive being written as lines");
    return 0;
}
