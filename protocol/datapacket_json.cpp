/*
 * Writes data packets as JSON text and reads them, bare or inside a server reply. Writing first
 * settles the usual variant kind of each column, so that a cell of that kind travels as a plain
 * value and other values carry their own tag; writePacketFields() therefore has to run before the
 * cells are written. The reading functions end in detail::readPacketText() and differ in whether
 * the rows go to a sink or into the packet, and in how much room follows the text.
 */
#include "protocol/datapacket_json.h"

#include <algorithm>
#include <vector>

#include "protocol/json_writer.h"
#include "protocol/messages.h"
#include "protocol/packet_reader.h"
#include "protocol/variant_json.h"
#include "rtl/errors.h"

namespace protocol {

using nlohmann::json;
using rtl::Variant;

namespace {

// Indexed by the numeric value of TFieldType, so the order matters. The check below compares only
// the length, 25 tags against an ftAutoInc of 24; two swapped names would pass it.
constexpr const char* kFieldTypeTags[] = {
    "ftUnknown",  "ftString",   "ftFixedChar", "ftWideString", "ftSmallint",
    "ftInteger",  "ftWord",     "ftShortint",  "ftByte",       "ftLongWord",
    "ftLargeint", "ftBoolean",  "ftFloat",     "ftSingle",     "ftCurrency",
    "ftBCD",      "ftDate",     "ftTime",      "ftDateTime",   "ftTimeStamp",
    "ftMemo",     "ftWideMemo", "ftBlob",      "ftGraphic",    "ftAutoInc",
};
constexpr int kFieldTypeCount = int(std::size(kFieldTypeTags));
static_assert(kFieldTypeCount == ftAutoInc + 1, "field type table out of step with TFieldType");

[[noreturn]] void bad(const char* what)
{
    throw rtl::EOleError(QStringLiteral("Paquete de datos no válido: ") + QString::fromUtf8(what));
}

// The rows of a packet read without a sink of the caller's.
class Collect : public datacore::PacketSink {
public:
    explicit Collect(datacore::DataPacket& packet) : packet_(packet) {}
    void begin(const std::vector<datacore::DataPacketField>&, size_t rowHint) override
    {
        packet_.rows.reserve(rowHint);
    }
    void row(std::vector<Variant>& values) override { packet_.rows.push_back(std::move(values)); }

private:
    datacore::DataPacket& packet_;
};

PacketReply readCollected(std::string_view text, bool envelope)
{
    PacketReply reply;
    datacore::DataPacket rows;
    Collect collect(rows);
    // This assignment replaces the whole of reply, so the rows are gathered in a packet of their
    // own and joined to the fields afterwards.
    reply = detail::readPacketText(text, 0, envelope, collect);
    reply.packet.rows = std::move(rows.rows);
    return reply;
}

} // namespace

const char* fieldTypeTag(TFieldType type)
{
    const int i = int(type);
    return i >= 0 && i < kFieldTypeCount ? kFieldTypeTags[i] : "ftUnknown";
}

TFieldType fieldTypeFromTag(const std::string& tag)
{
    for (int i = 0; i < kFieldTypeCount; ++i)
        if (tag == kFieldTypeTags[i])
            return TFieldType(i);
    return ftUnknown;
}

quint16 columnKind(TFieldType type)
{
    using namespace rtl;
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftWideMemo:
        return varUString;
    case ftSmallint:
        return varSmallint;
    case ftInteger:
    case ftAutoInc:
    // An ftWord reaches 65535, past the 32767 of varSmallint; likewise ftLongWord below goes past
    // 32 signed bits and needs varInt64.
    case ftWord:
    case ftShortint:
    case ftByte:
        return varInteger;
    case ftLongWord:
    case ftLargeint:
        return varInt64;
    case ftBoolean:
        return varBoolean;
    case ftFloat:
    case ftSingle:
    case ftBCD:
        return varDouble;
    case ftCurrency:
        return varCurrency;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return varDate;
    case ftBlob:
    case ftGraphic:
        return varString;
    case ftUnknown:
        break;
    }
    return varEmpty;
}

// kinds ends up with one entry per field, in the same order. The object is left open after the
// fields for the caller to go on with its rows.
void writePacketFields(JsonWriter& w, const std::vector<datacore::DataPacketField>& fields,
                       std::vector<quint16>& kinds)
{
    kinds.clear();
    kinds.reserve(fields.size());
    w.raw("{\"fields\":[");
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        const quint16 kind = columnKind(f.type);
        kinds.push_back(kind);
        if (i)
            w.ch(',');
        w.raw("{\"name\":").string(f.name).raw(",\"type\":\"").raw(fieldTypeTag(f.type));
        w.ch('"');
        if (kind != rtl::varEmpty)
            w.raw(",\"kind\":\"").raw(variantTag(kind)).ch('"');
        // Zero and false are left out: a required field of size 10 that is not read-only gets just
        // "size":10 and "required":true.
        if (f.size)
            w.raw(",\"size\":").integer(f.size);
        if (f.required)
            w.raw(",\"required\":true");
        if (f.readOnly)
            w.raw(",\"readOnly\":true");
        w.ch('}');
    }
    w.ch(']');
}

// The type must match exactly: a varSmallint in a varInteger column is tagged. A kind of varEmpty
// means no usual kind, so the second test keeps values there tagged even if their own type code is
// equal.
void writePacketCell(JsonWriter& w, const Variant& v, quint16 kind)
{
    if (v.isNull())
        w.null();
    else if (v.type() == kind && kind != rtl::varEmpty)
        writeScalar(w, v);
    else
        writeVariant(w, v);
}

void writePacket(JsonWriter& w, const datacore::DataPacket& packet)
{
    std::vector<quint16> kinds;
    writePacketFields(w, packet.fields, kinds);
    w.raw(",\"count\":").uinteger(packet.rows.size()).raw(",\"rows\":[");
    bool firstRow = true;
    for (const auto& row : packet.rows) {
        // kinds is indexed by the position in the row, so a row of another width must not get
        // further. What was written before it stays in w.
        if (row.size() != kinds.size())
            bad("fila con un número de valores distinto del de campos");
        if (!firstRow)
            w.ch(',');
        firstRow = false;
        w.ch('[');
        for (size_t i = 0; i < row.size(); ++i) {
            if (i)
                w.ch(',');
            writePacketCell(w, row[i], kinds[i]);
        }
        w.ch(']');
    }
    w.raw("]}");
}

json toJson(const datacore::DataPacket& packet)
{
    std::string text;
    JsonWriter w(text);
    writePacket(w, packet);
    return json::parse(text);
}

datacore::DataPacket readPacket(std::string_view text)
{
    return readCollected(text, false).packet;
}

datacore::DataPacket dataPacketFromJson(const json& packet)
{
    if (!packet.is_object())
        bad("faltan los campos");
    return readPacket(dump(packet));
}

PacketReply readPacketReply(std::string_view body)
{
    return readCollected(body, true);
}

PacketReply readPacketReply(std::string_view body, datacore::PacketSink& sink)
{
    return readPacketReply(body, 0, sink);
}

PacketReply readPacketReply(std::string& body, datacore::PacketSink& sink)
{
    // The reader needs room after the text: the text moves to a string that has it, and the
    // first one goes before any row is read.
    constexpr size_t kPadding = 64;
    // Room is the capacity beyond the text: size 100 with capacity 120 leaves 20 and takes the
    // copy, while capacity 164 is read in place.
    if (body.capacity() - body.size() >= kPadding)
        return readPacketReply(std::string_view(body), body.capacity() - body.size(), sink);
    std::string padded;
    padded.reserve(body.size() + kPadding);
    padded.assign(body);
    // clear() could keep the memory; the swap frees it, so just the padded copy is held during the
    // read. body stays empty even if that read raises.
    std::string().swap(body);
    return readPacketReply(std::string_view(padded), padded.capacity() - padded.size(), sink);
}

PacketReply readPacketReply(std::string_view body, size_t spare, datacore::PacketSink& sink)
{
    return detail::readPacketText(body, spare, true, sink);
}

} // namespace protocol
