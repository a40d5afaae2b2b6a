#pragma once

#include <string_view>

#include "protocol/datapacket_json.h"

namespace protocol::detail {

// Reads a provider reply whose packet has the common form straight into the sink (fields into
// out). False when the reply has another form (the full reader then reads it); rowsGiven tells
// whether the sink got rows before that was found. Raises as the full reader on a cell that
// does not fit its column's kind, and whatever the sink raises. spare: bytes the caller owns
// after the text (read in place when they are the parser's padding, else from a copy).
bool readCommonPacketReply(std::string_view body, size_t spare, datacore::PacketSink& sink,
                           PacketReply& out, bool& rowsGiven);

} // namespace protocol::detail
