#pragma once

#include <nlohmann/json.hpp>

#include "host/data/datapacket.h"

namespace protocol {

// {"fields": [{"name", "type", "size", "required", "readOnly"}...],
//  "rows": [[tagged variant per field]...]}; type is the field type's name ("ftString").
nlohmann::json toJson(const hostfw::DataPacket& packet);
// Raises rtl::EOleError on a malformed packet (unknown type, row width not the field count).
hostfw::DataPacket dataPacketFromJson(const nlohmann::json& packet);

const char* fieldTypeTag(TFieldType type);
TFieldType fieldTypeFromTag(const std::string& tag);  // ftUnknown when not known

} // namespace protocol
