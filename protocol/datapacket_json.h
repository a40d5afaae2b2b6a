#pragma once

#include <string>
#include <string_view>

#include <QString>

#include <nlohmann/json.hpp>

#include "datacore/datapacket.h"

namespace protocol {

class JsonWriter;

// {"fields": [{"name", "type", "kind"?, "size"?, "required"?, "readOnly"?}...], "count": n,
//  "rows": [[cell per field]...]}. type is the field type's name ("ftString"); kind is the
// variant tag the column's values usually have. A cell is null for Null, the plain JSON value
// (as in [kind, value]) when the value has the column's kind, else the tagged variant.
void writePacket(JsonWriter& w, const datacore::DataPacket& packet);
// The packet's opening and its "fields" member as writePacket writes them (a writer that streams
// rows goes on with "rows"); kinds receives each field's column kind.
void writePacketFields(JsonWriter& w, const std::vector<datacore::DataPacketField>& fields,
                       std::vector<quint16>& kinds);
// One cell as writePacket writes it: the plain value when it has the column's kind, else the
// tagged variant.
void writePacketCell(JsonWriter& w, const rtl::Variant& v, quint16 kind);
nlohmann::json toJson(const datacore::DataPacket& packet);

// Raise rtl::EOleError on a malformed packet (not JSON, unknown type or kind, a row width
// that is not the field count, a cell that does not fit its column's kind).
datacore::DataPacket readPacket(std::string_view text);
datacore::DataPacket dataPacketFromJson(const nlohmann::json& packet);

// A JSON-RPC reply whose result is {"packet": packet}, read without building a document.
// Either the packet or, for an error reply, the server's message.
struct PacketReply {
    bool error = false;
    QString message;
    datacore::DataPacket packet;
};
// Raises rtl::EOleError "Respuesta no válida del servidor de aplicaciones" on a body that is
// not such a reply, and as readPacket on a malformed packet.
PacketReply readPacketReply(std::string_view body);
// The same with the packet's rows handed to the sink as they are read (the reply's packet then
// holds the fields only).
PacketReply readPacketReply(std::string_view body, datacore::PacketSink& sink);
// The same, reading the text in place when it has room after it, else from a padded copy that
// replaces it (body is then emptied before any row is read).
PacketReply readPacketReply(std::string& body, datacore::PacketSink& sink);
// The same; spare: bytes the caller owns after the text.
PacketReply readPacketReply(std::string_view body, size_t spare, datacore::PacketSink& sink);

const char* fieldTypeTag(TFieldType type);
TFieldType fieldTypeFromTag(const std::string& tag); // ftUnknown when not known
// The variant type code the data-access layer gives a field's values; varEmpty when it has
// no single one (every value then travels tagged).
quint16 columnKind(TFieldType type);

} // namespace protocol
