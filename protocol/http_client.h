#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "protocol/reply_body.h"

namespace protocol {

struct Endpoint;

// One keep-alive HTTP/1.1 connection (plain or TLS) to the server, opened on first use and
// again when the server has closed it while idle. Raises rtl::EOleError on a transport
// failure.
class HttpClient {
public:
    explicit HttpClient(const Endpoint& endpoint);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    struct Reply {
        int status = 0;
        ReplyBody body;
        bool streamed = false; // the body went to the BodyStream instead
    };
    // Takes a streamed reply's body as it is read.
    class BodyStream {
    public:
        virtual ~BodyStream() = default;
        // Bytes of the body in order; called inside a read, so it must not raise.
        virtual void put(std::string_view bytes) noexcept = 0;
        // After each read: what was put may be read now (this may raise).
        virtual void take() = 0;
    };
    // A POST of body to target; waits for the reply as long as the endpoint's read timeout
    // says (0 = as long as it takes).
    Reply post(std::string_view target, std::string body, std::string_view contentType);
    // The same, naming streamType in Accept: a 200 reply of that type (chunked) goes to
    // stream as it arrives; any other reply is read whole as post() reads it.
    Reply post(std::string_view target, std::string body, std::string_view contentType,
               const char* streamType, BodyStream& stream);
    void close();
    // Seconds to wait for a reply from now on (0 = as long as it takes).
    void setReadTimeout(int seconds);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace protocol
