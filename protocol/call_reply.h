#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/variant.h"

namespace protocol {

// The client's readers of the JSON-RPC replies other than a provider's, on the protocol's JSON
// reader (no document). spare: bytes the caller owns after the body (read in place when they
// are the parser's padding, else from a copy). Each raises rtl::EOleError with the server's
// text for an error reply and "Respuesta no válida del servidor de aplicaciones" for a body
// that is not the reply expected; a repeated member counts with its last value.

// A parser kept by one connection from reply to reply, so that a call does not set up the
// parser's buffers again; used by one reader at a time. Replies past a bound get a parser of
// their own, so that one large reply does not leave its buffers behind.
class ReplyParser {
public:
    ReplyParser();
    ~ReplyParser();
    ReplyParser(const ReplyParser&) = delete;
    ReplyParser& operator=(const ReplyParser&) = delete;

    struct Kept;
    Kept& kept() { return *kept_; }

private:
    std::unique_ptr<Kept> kept_;
};

struct CallResult {
    rtl::Variant value;
    rtl::VariantList args;
};
// {"result": {"result": variant, "args": [variants]}}. A value that is not a variant raises
// variantFromJson's message (the arguments' before the result's).
CallResult readCallReply(std::string_view body, size_t spare, ReplyParser& parser);
// The token of {"result": {"token": text}}.
std::string readConnectReply(std::string_view body, size_t spare, ReplyParser& parser);
// Any reply with a result, which is not read (a parser of its own).
void checkReply(std::string_view body, size_t spare);

} // namespace protocol
