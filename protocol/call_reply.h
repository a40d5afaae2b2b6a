#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rtl/variant.h"

namespace protocol {

// The client's readers of the JSON-RPC replies other than a provider's, on the protocol's JSON
// reader (no document). spare: bytes the caller owns after the body (read in place when they
// are the parser's padding, else from a copy). Each raises rtl::EOleError with the server's
// text for an error reply and "Respuesta no válida del servidor de aplicaciones" for a body
// that is not the reply expected; a repeated member counts with its last value.

struct CallResult {
    rtl::Variant value;
    rtl::VariantList args;
};
// {"result": {"result": variant, "args": [variants]}}. A value that is not a variant raises
// variantFromJson's message (the arguments' before the result's).
CallResult readCallReply(std::string_view body, size_t spare);
// The token of {"result": {"token": text}}.
std::string readConnectReply(std::string_view body, size_t spare);
// Any reply with a result, which is not read.
void checkReply(std::string_view body, size_t spare);

} // namespace protocol
