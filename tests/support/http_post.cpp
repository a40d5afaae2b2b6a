/*
 * A small blocking HTTP/1.1 client on raw sockets. post and request format the text, send writes
 * it out, and read gathers bytes in buffer_ until one whole reply is there. Bytes past that reply
 * stay in buffer_ for the next read, so replies must be read in the order of their requests.
 * Failures show as ok() being false, a false result or status 0, not as exceptions.
 */
#include "tests/support/http_post.h"

#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testhttp {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting without limit; 0 makes it check
// once and return.
int msLeft(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace

Connection::Connection(int port, const char* source)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    if (source) {
        // The port stays 0, so the system picks a free one on the source address.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd_);
        // With -1 ok() reports the failure and the destructor does not close the descriptor again.
        fd_ = -1;
        return;
    }
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool Connection::send(std::string_view bytes)
{
    while (!bytes.empty() && fd_ >= 0) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed peer into an error; otherwise SIGPIPE could end the test program.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(size_t(n));
    }
    return fd_ >= 0;
}

Reply Connection::post(const std::string& body, const std::vector<std::string>& headers,
                       const std::string& path)
{
    std::string req = "POST " + path +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Content-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n";
    for (const auto& h : headers)
        req += h + "\r\n";
    req += "\r\n";
    req += body;
    if (!send(req))
        return Reply();
    return read();
}

Reply Connection::request(const std::string& path, const std::string& method)
{
    if (!send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
        return Reply();
    return read();
}

Reply Connection::read(int timeoutMs)
{
    // One deadline covers head and body together, so a server that trickles bytes does not extend
    // it.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto fill = [&] {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, msLeft(end)) <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer_.append(chunk, size_t(n));
        return true;
    };
    size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!fill())
            return Reply();
    Reply r;
    const std::string head = buffer_.substr(0, headEnd);
    // In "HTTP/1.1 200 OK" the code starts at offset 9. A shorter first part leaves status at 0.
    if (head.size() > 12)
        r.status = std::atoi(head.c_str() + 9);
    size_t length = 0;
    std::string lower = head;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // The 17 skips the line break and "content-length:". Without this header length stays 0 and
    // the body is empty.
    if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
    r.keepAlive = lower.find("\r\nconnection: close") == std::string::npos;
    if (const auto at = lower.find("\r\ncontent-type:"); at != std::string::npos) {
        // Positions found in lower also hold in head, as both have the same length; taking the
        // value from head keeps its case.
        const size_t from = head.find_first_not_of(' ', at + 15);
        r.contentType = head.substr(from, head.find("\r\n", from) - from);
    }
    // The 4 is the blank line's "\r\n\r\n": with headEnd 100 and length 20, 124 bytes must have
    // arrived.
    while (buffer_.size() < headEnd + 4 + length)
        if (!fill()) {
            r.status = 0;
            return r;
        }
    r.body = buffer_.substr(headEnd + 4, length);
    buffer_.erase(0, headEnd + 4 + length);
    return r;
}

// Incoming data is thrown away while waiting for the end of the stream. A receive error, such as a
// reset, also counts as closed.
bool Connection::closedWithin(int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, msLeft(end)) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return true;
    }
}

Reply post(int port, const std::string& body)
{
    Connection c(port);
    return c.post(body);
}

} // namespace testhttp
