#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "appserver/core/metrics.h"
#include "appserver/core/reply_stream.h"

namespace appserver {

// What the transport lets a client do before its request reaches the application.
struct HttpLimits {
    size_t maxBodyBytes = 8u << 20;
    size_t maxHeaderBytes = 16u << 10; // the request line and all header lines
    int maxHeaderFields = 64;
    std::chrono::seconds headTimeout{10};      // from the first byte to the end of the head
    std::chrono::seconds bodyTimeout{60};      // the whole body
    std::chrono::seconds keepAliveTimeout{60}; // an open connection waiting for its next request
    std::chrono::seconds writeTimeout{300};    // the whole reply
};

struct HttpOptions {
    std::string address = "127.0.0.1";
    int port = 0; // 0: any free port
    QString tlsCert;
    QString tlsKey;
    int ioThreads = 2;
    std::string path = "/rpc";           // the one POST endpoint ("" = none)
    std::vector<std::string> getPaths;   // answered by the GET handler (health, metrics)
    size_t maxConnectionsPerAddress = 0; // open connections of one client address, 0 = no cap
    // Reverse proxies (IP addresses) whose X-Forwarded-For names the client: a request from
    // one of them has that client as its peer, and their connections are not capped (the
    // proxy caps its clients). From anyone else the header is ignored.
    std::vector<std::string> trustedProxies;
    // The media type of streamed replies (a literal; none when null).
    const char* streamType = nullptr;
    HttpLimits limits;
};

// One complete request handed to the application. reply() may be called from any thread,
// once; after() runs fn on the connection's I/O thread later (a wait that holds no worker).
// A request whose Accept names streamType may be answered with a streamed 200 of that type
// instead (replyPart()... replyEnd(), from the one calling thread).
class HttpExchange : public ReplyStream {
public:
    virtual ~HttpExchange() = default;
    std::string& body() { return body_; }
    const std::string& peer() const { return peer_; }
    // The path of a GET request (without its query); empty for the POST endpoint.
    const std::string& target() const { return target_; }
    // The reply's content type (a literal); by default JSON for 200 and 503, else plain text.
    void setContentType(const char* type) { contentType_ = type; }
    bool acceptsStream() const { return acceptsStream_; }
    virtual void reply(int status, std::string body) = 0;
    virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

protected:
    std::string body_;
    std::string peer_;
    std::string target_;
    const char* contentType_ = nullptr;
    bool acceptsStream_ = false;
};

// Called on an I/O thread: it must hand the work on and return at once.
using HttpHandler = std::function<void(std::shared_ptr<HttpExchange>)>;

// HTTP/1.1 keep-alive server on a few I/O threads with asynchronous accept, read and write:
// an idle or slow connection costs its buffers, never a thread. Requests over the limits are
// answered with their status (400, 404, 405, 408 by closing, 413, 415, 431) and the connection
// closed; a request body with a Content-Encoding is refused (415). GET requests for getPaths
// go to getHandler. A connection from an address that holds maxConnectionsPerAddress is closed
// at accept.
class HttpServer {
public:
    HttpServer(HttpOptions options, HttpHandler handler, HttpHandler getHandler = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Loads the TLS files (UsageError) and binds and listens with the largest backlog the
    // system allows (ListenError); nothing is accepted until start().
    void listen();
    // Listens (when listen() was not called) and starts accepting on the I/O threads.
    void start();
    // Stops accepting: new connections are refused, and every reply from now on closes its
    // connection. The connections open go on until stop().
    void drain();
    void stop();
    int port() const;
    bool tls() const { return !options_.tlsCert.isEmpty(); }
    // Open connections (for tests and the log).
    size_t connections() const;
    TransportStats stats() const;

private:
    struct Impl;
    HttpOptions options_;
    std::unique_ptr<Impl> impl_;
};

// Raises the soft limit of open files to the hard one, so that the server can hold as many
// connections as the system lets it; returns the new soft limit.
long raiseOpenFileLimit();

} // namespace appserver
