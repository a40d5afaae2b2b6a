#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "protocol/datapacket_json.h"

namespace protocol {

// Reads a provider reply sent as lines (docs/protocol.md, "Streamed replies") as its bytes
// arrive: the head with the fields, blocks of rows handed to the sink as each line is whole,
// then the count (or the server's error) that ends it. Each line is read with the protocol's
// JSON reader in place. Raises rtl::EOleError ("Paquete de datos no válido: ...",
// "Respuesta no válida del servidor de aplicaciones") on a malformed line, and whatever the
// sink raises.
class PacketLines {
public:
    explicit PacketLines(datacore::PacketSink& sink);
    ~PacketLines();
    PacketLines(const PacketLines&) = delete;
    PacketLines& operator=(const PacketLines&) = delete;

    // Keeps bytes of the body, read at the next take(); never raises but for lack of memory.
    void put(std::string_view bytes);
    // Reads the lines put whole so far.
    void take();
    // The body's end: the reply (the fields, or the server's error), once the lines ended as
    // they must.
    PacketReply finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace protocol
