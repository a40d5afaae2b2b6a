// The server's request reader. Any body is either read or refused with a JSON-RPC error; a
// body that nlohmann's document parser rejects is never read as a request.

#include <string>

#include <nlohmann/json.hpp>

#include "appserver/core/request_reader.h"
#include "appserver/core/rpcerror.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text = cbpfuzz::text(data, size);
    std::string body(text);
    bool read = true;
    try {
        appserver::readRequest(body);
    } catch (const appserver::RpcError&) {
        read = false;
    }
    if (read && nlohmann::json::parse(text, nullptr, false).is_discarded())
        cbpfuzz::broken("a body that is not JSON was read as a request");
    return 0;
}
