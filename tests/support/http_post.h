#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testhttp {

struct Reply {
    int status = 0; // 0: the connection closed or timed out before a whole reply
    std::string body;
    bool keepAlive = true;
    std::string contentType;
};

// One plain keep-alive HTTP/1.1 connection to 127.0.0.1:port (optionally from another
// loopback source address), with raw access for requests no library would send.
class Connection {
public:
    explicit Connection(int port, const char* source = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Writes bytes as they are; false when the peer is gone.
    bool send(std::string_view bytes);
    // A POST of body to path with the given extra header lines ("Name: value").
    Reply post(const std::string& body, const std::vector<std::string>& headers = {},
               const std::string& path = "/rpc");
    // A request without a body (GET by default) of path.
    Reply request(const std::string& path, const std::string& method = "GET");
    // Reads one reply.
    Reply read(int timeoutMs = 15000);
    // True when the server closed the connection (read returns end of stream) within timeoutMs.
    bool closedWithin(int timeoutMs);

private:
    int fd_ = -1;
    std::string buffer_;
};

// One request on its own connection.
Reply post(int port, const std::string& body);

} // namespace testhttp
