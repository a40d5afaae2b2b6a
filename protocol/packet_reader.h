#pragma once

#include <string_view>

#include "protocol/datapacket_json.h"

namespace protocol::detail {

// Reads a data packet (envelope false) or a provider reply holding one (envelope true: a
// JSON-RPC reply whose result is {"packet": packet}, or an error reply) with the protocol's
// JSON reader, handing the rows to the sink as they are read; the reply's packet keeps the
// fields. spare: bytes the caller owns after the text (read in place when they are the
// parser's padding, else from a copy). Raises as readPacketReply and readPacket say, and
// whatever the sink raises.
PacketReply readPacketText(std::string_view body, size_t spare, bool envelope,
                           datacore::PacketSink& sink);

} // namespace protocol::detail
