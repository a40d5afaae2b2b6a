/*
 * Serves HTTP/1.1 on plain or TLS sockets and hands each complete request to a callback that may
 * answer from another thread. The acceptor gives a new socket to one of several single-threaded
 * I/O contexts; there a Connection reads and checks the head, reads the body, and passes an
 * Exchange, which keeps the connection alive, to the handler. The answer travels back through the
 * Exchange to the Connection, which writes it whole or in chunks and then waits for the next
 * request or closes. A connection has one request in hand at a time, so its buffers need no lock;
 * what crosses connections sits in Shared, with atomic counters. The calls go listen(), start(),
 * drain(), stop(), where start() listens by itself if need be.
 */
#include "appserver/core/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "appserver/core/address_cap.h"
#include "appserver/core/exit_status.h"
#include "appserver/core/log.h"
#include "rtl/errors.h"

namespace appserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// The statuses the transport refuses with, in the order TransportStats lists them.
constexpr std::array<int, 6> kRefusedStatuses{400, 404, 405, 413, 415, 431};

// What the acceptor and the connections of all I/O threads use together. Options, handlers and the
// trusted list stay as constructed, so they are read without a lock; the counters and flags are
// atomics.
struct Shared {
    explicit Shared(HttpOptions o, HttpHandler h, HttpHandler g)
        : options(std::move(o)), handler(std::move(h)), getHandler(std::move(g)),
          cap(options.maxConnectionsPerAddress)
    {
        // Only literal IP addresses are taken; an entry that does not parse is left out. Each is
        // kept in its plain form, the form isTrusted() compares with.
        for (const auto& t : options.trustedProxies) {
            beast::error_code ec;
            const auto a = asio::ip::make_address(t, ec);
            if (!ec)
                trusted.push_back(plain(a));
        }
    }
    // An IPv4 client reaching an IPv6 listener is its IPv4 address.
    static asio::ip::address plain(const asio::ip::address& a)
    {
        // ::ffff:a.b.c.d becomes a.b.c.d; any other address comes back as it is.
        if (a.is_v6() && a.to_v6().is_v4_mapped())
            return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
        return a;
    }
    bool isTrusted(const asio::ip::address& a) const
    {
        if (trusted.empty())
            return false;
        const auto p = plain(a);
        return std::find(trusted.begin(), trusted.end(), p) != trusted.end();
    }
    // The client a trusted proxy names: the rightmost address of X-Forwarded-For that is not
    // itself a trusted proxy (earlier entries are the client's own word); the proxy's own
    // address when the header is missing or unreadable.
    std::string forwardedClient(std::string_view header, const std::string& peer) const
    {
        // With trusted proxies P1 and P2, a connection from P1 and the header "A, B, P2": P2 is
        // read first and is trusted, so the walk goes on; B is not, so it ends the walk and is the
        // result. A is never looked at.
        std::string client = peer;
        while (!header.empty()) {
            const size_t comma = header.rfind(',');
            std::string_view item = comma == std::string_view::npos ? header
                                                                    : header.substr(comma + 1);
            // Each round cuts the last entry off the header, so the loop ends. An empty entry, as
            // after a trailing comma, fails to parse below and stops the walk.
            header = comma == std::string_view::npos ? std::string_view() : header.substr(0, comma);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
                item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
                item.remove_suffix(1);
            beast::error_code ec;
            const auto a = asio::ip::make_address(std::string(item), ec);
            // Nothing to the left of an unreadable entry can be relied on: the client stays the
            // last address read, or the peer if there was none.
            if (ec)
                break;
            // Set before the trust test, so that a header naming only trusted proxies yields its
            // leftmost entry.
            client = plain(a).to_string();
            if (!isTrusted(a))
                break;
        }
        return client;
    }
    // An exact comparison: the caller has cut the query off already.
    bool isGetPath(std::string_view path) const
    {
        for (const auto& p : options.getPaths)
            if (p == path)
                return true;
        return false;
    }
    // A status that is not in kRefusedStatuses is counted nowhere.
    void refused(int status)
    {
        for (size_t i = 0; i < kRefusedStatuses.size(); ++i)
            if (kRefusedStatuses[i] == status)
                refusedByStatus[i].fetch_add(1, std::memory_order_relaxed);
    }

    // Must stay declared before cap, whose constructor argument is read from it.
    HttpOptions options;
    HttpHandler handler;
    HttpHandler getHandler;
    AddressCap cap;
    std::vector<asio::ip::address> trusted;
    // Live Connection objects: raised in their constructor, lowered in their destructor.
    std::atomic<size_t> connections{0};
    std::atomic<bool> draining{false}; // replies close their connection
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> refusedOverCap{0};
    std::atomic<std::uint64_t> acceptErrors{0};
    std::array<std::atomic<std::uint64_t>, kRefusedStatuses.size()> refusedByStatus{};
    std::atomic<std::int64_t> lastCapLog{0}; // steady clock, ns: one line a second at most
};

// The error a beast::tcp_stream operation ends with when the time set by expires_after() runs out.
bool isTimeout(const beast::error_code& ec)
{
    return ec == beast::error::timeout;
}

// One client connection, serving its requests one after another. No list holds it: the handlers of
// pending operations and the Exchange of a running call each own a shared_ptr, and when the last
// one goes the destructor closes the socket and gives back the address's hold. Its state belongs
// to its I/O thread, except that between handing out a request and its reply a plain connection's
// response is prepared by the replying thread.
template <typename Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
public:
    Connection(Stream stream, Shared& shared, std::string peer, AddressCap::Hold hold, bool proxied)
        : stream_(std::move(stream)), shared_(shared), peer_(std::move(peer)),
          hold_(std::move(hold)), proxied_(proxied)
    {
        ++shared_.connections;
    }
    ~Connection() { --shared_.connections; }

    // The object must already be owned by a shared_ptr, or shared_from_this() throws.
    void start()
    {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            waitRequest();
        } else {
            // The handshake gets the time of a request head. When it fails there is no channel to
            // answer on: the handler lets go of the last reference and the socket closes with it.
            tcp().expires_after(limits().headTimeout);
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec)
                                            self->waitRequest();
                                    });
        }
    }

    // From any thread: the reply of the request handed out last. Nothing else touches the
    // connection until it is answered, so a plain one is written to from the calling worker
    // at once; what follows (the rest of a large reply, the next request) is the I/O thread's.
    void reply(int status, std::string body, const char* contentType)
    {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            // Settled before the head is built, since the head tells the client whether the
            // connection stays open.
            const bool close = !keepAlive_ || shared_.draining.load(std::memory_order_relaxed);
            prepare(status, std::move(body), close, contentType);
            beast::error_code ec;
            const bool done = sendNow(ec);
            // Posted even when everything went out: written() starts the next read and its timer,
            // which belong to the I/O thread. A failed write arrives here as done with ec set, and
            // written() then closes.
            asio::post(stream_.get_executor(), [self = this->shared_from_this(), close, done, ec] {
                if (done)
                    self->written(ec, close);
                else
                    self->sendRest(close);
            });
            return;
        }
        // A TLS stream is used on its I/O thread only, so the whole reply moves there. contentType
        // is passed on as a bare pointer and must outlive the write.
        asio::post(stream_.get_executor(), [self = this->shared_from_this(), status,
                                            b = std::move(body), contentType]() mutable {
            self->write(status, std::move(b), !self->keepAlive_ || self->shared_.draining.load(),
                        contentType);
        });
    }

    // From the calling worker, in order: the parts of a streamed reply. Each is queued on the
    // I/O thread and written as one chunk; the worker never waits for the client.
    void replyPart(std::string part, const char* contentType, bool last)
    {
        // Posts from one thread to a context run by one thread are carried out in order, which
        // keeps the parts in sequence. Only the contentType pointer is captured, so the text must
        // outlive the queue.
        asio::post(stream_.get_executor(),
                   [self = this->shared_from_this(), p = std::move(part), contentType,
                    last]() mutable { self->queuePart(std::move(p), contentType, last); });
    }

    void after(std::chrono::milliseconds delay, std::function<void()> fn)
    {
        // The handler owns the timer, which would otherwise be destroyed, and so cancelled, on
        // return from here. fn runs on the I/O thread and holds up that thread's other connections
        // while it does.
        auto timer = std::make_shared<asio::steady_timer>(stream_.get_executor(), delay);
        timer->async_wait([timer, fn = std::move(fn)](beast::error_code) { fn(); });
    }

    const std::string& peer() const { return peer_; }

private:
    const HttpLimits& limits() const { return shared_.options.limits; }
    beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream_); }

    // Waits for the first byte of the next request as long as keep-alive allows.
    void waitRequest()
    {
        // A client may send its next request before the last reply. Those bytes are here already,
        // and waiting for more could stall until the timeout.
        if (buffer_.size() > 0)
            return readHead();
        // Also the wait for a new plain connection's first request. Silence or a disconnect ends
        // the connection without a reply.
        tcp().expires_after(limits().keepAliveTimeout);
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                                    if (ec)
                                        return self->closeNow();
                                    self->buffer_.commit(n);
                                    self->readHead();
                                });
    }

    void readHead()
    {
        // A parser takes a single message, so each request gets a new one, with the limits set
        // again.
        parser_.emplace();
        parser_->header_limit(std::uint32_t(limits().maxHeaderBytes));
        parser_->body_limit(std::uint64_t(limits().maxBodyBytes));
        // What has arrived already is parsed at once: a small request needs no further read
        // and no timer.
        beast::error_code fed;
        // Both a finished head and a parse error go to onHead(), which tells them apart. False
        // without an error means that part of the head is still to come.
        if (feed(fed) || fed)
            return onHead(fed);
        // One deadline for the whole rest of the head: sending it a few bytes at a time does not
        // extend it.
        tcp().expires_after(limits().headTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                    self->onHead(ec);
                                });
    }

    // Accepts or refuses on the head alone, before the body is read. A Content-Length above the
    // body limit already shows up here as body_limit, hence the 413.
    void onHead(beast::error_code ec)
    {
        if (ec == http::error::body_limit)
            return refuse(413, "Solicitud demasiado grande");
        if (ec == http::error::header_limit)
            return refuse(431, "Cabecera demasiado grande");
        // The client has left or fallen silent: there is no one to answer, and it is not counted
        // as a refusal.
        if (ec == http::error::end_of_stream || isTimeout(ec) || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
            return closeNow();
        if (ec)
            return refuse(400, "Solicitud HTTP no válida");
        const auto& req = parser_->get();
        int fields = 0;
        // Repeated names count once per line. With a limit of 100, the 101st line is refused.
        for (auto it = req.begin(); it != req.end(); ++it)
            if (++fields > limits().maxHeaderFields)
                return refuse(431, "Demasiadas líneas de cabecera");
        const std::string_view target(req.target().data(), req.target().size());
        getTarget_.clear();
        // The call path must equal the whole target: with a query appended it goes to the GET list
        // instead, where the query is cut off before the comparison.
        if (target != shared_.options.path) {
            const std::string_view path = target.substr(0, target.find('?'));
            if (!shared_.isGetPath(path))
                return refuse(404, "No encontrado");
            if (req.method() != http::verb::get)
                return refuse(405, "Método HTTP no admitido");
            // A copy, because path points into the parser's message, which is released before the
            // handler is called.
            getTarget_ = std::string(path);
        } else if (req.method() != http::verb::post) {
            return refuse(405, "Método HTTP no admitido");
        }
        // The body is read as it comes: an encoded body could expand past every limit.
        const auto encoding = req[http::field::content_encoding];
        if (!encoding.empty() && !beast::iequals(encoding, "identity"))
            return refuse(415, "Codificación de contenido no admitida");
        const auto transfer = req[http::field::transfer_encoding];
        // A list such as "gzip, chunked" is refused too: only plain chunked framing is undone
        // here.
        if (!transfer.empty() && !beast::iequals(transfer, "chunked"))
            return refuse(415, "Codificación de transferencia no admitida");
        // Such a client holds its body back until told to go on. Asking only after the checks
        // above means that a refused request need not send it.
        if (beast::iequals(req[http::field::expect], "100-continue")) {
            // Kept as a member because the asynchronous write refers to it until its handler runs.
            continue_.emplace(http::status::continue_, 11);
            tcp().expires_after(limits().headTimeout);
            return http::async_write(stream_, *continue_,
                                     [self = this->shared_from_this()](beast::error_code e,
                                                                       size_t) {
                                         self->continue_.reset();
                                         if (e)
                                             return self->closeNow();
                                         self->readBody();
                                     });
        }
        readBody();
    }

    // Parses the buffered bytes; true when the part being read (head, then with eager the
    // whole message) is complete.
    bool feed(beast::error_code& ec)
    {
        // A single put() may stop after one element, such as a chunk header, so it is repeated
        // until the part is complete or the bytes run out.
        while (buffer_.size() > 0 && !parser_->is_done()) {
            const size_t n = parser_->put(buffer_.data(), ec);
            buffer_.consume(n);
            // Too few bytes for the next element is no failure: the error is cleared, and the
            // false result sends the caller to an asynchronous read.
            if (ec == http::error::need_more) {
                ec = {};
                break;
            }
            // Without eager the parser stops behind the head; body bytes stay in buffer_ for
            // readBody(). A put() that takes nothing ends the loop, which would otherwise spin.
            if (ec || n == 0 || (!parser_->eager() && parser_->is_header_done()))
                break;
        }
        // With the head in and a body still on its way, this is true for readHead() and false for
        // readBody(). A request without a body is done as soon as its head is.
        return !ec && (parser_->eager() ? parser_->is_done() : parser_->is_header_done());
    }

    void readBody()
    {
        // From here on put() carries on through the body instead of stopping at the end of the
        // head.
        parser_->eager(true);
        beast::error_code fed;
        if (feed(fed) || fed)
            return onBody(fed);
        // One deadline for everything of the body that has not arrived yet.
        tcp().expires_after(limits().bodyTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, size_t) {
                             self->onBody(ec);
                         });
    }

    // Defined after Exchange, which it creates.
    void onBody(beast::error_code ec);

    // Builds the reply in members, since an asynchronous write uses them after the caller has
    // returned. The serializer refers to response_, so it is made last, and written() drops it
    // first.
    void prepare(int status, std::string body, bool close, const char* contentType = nullptr)
    {
        response_.emplace(http::status(status), 11);
        response_->keep_alive(!close);
        if (!body.empty()) {
            // Without a type from the caller, 200 and 503 are sent as JSON and any other status as
            // plain text.
            if (!contentType)
                contentType = status == 200 || status == 503 ? "application/json"
                                                             : "text/plain; charset=utf-8";
            response_->set(http::field::content_type, contentType);
            response_->body() = std::move(body);
        }
        if (status != 204) // a reply without content has no length either
            response_->prepare_payload();
        serializer_.emplace(*response_);
    }

    // Plain connections: as much of the reply as the socket takes now. True when all of it
    // went out or the connection failed (ec set).
    bool sendNow(beast::error_code& ec)
    {
        // Makes a full socket buffer return would_block instead of holding up the calling worker.
        tcp().socket().non_blocking(true, ec);
        // The serializer remembers how far it got. If the socket takes 200 KB of a 1 MB reply,
        // this returns false and sendRest() goes on from the 200 KB mark.
        while (!ec && !serializer_->is_done())
            http::write_some(tcp().socket(), *serializer_, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            ec = {};
            return false;
        }
        // Also reached with ec set: a broken connection has no rest to send, and written() deals
        // with the error.
        return true;
    }

    // Sends what the serializer still holds: the remainder after sendNow(), or a TLS reply from
    // its start. writeTimeout covers all of it.
    void sendRest(bool close)
    {
        tcp().expires_after(limits().writeTimeout);
        http::async_write(stream_, *serializer_,
                          [self = this->shared_from_this(), close](beast::error_code ec, size_t) {
                              self->written(ec, close);
                          });
    }

    // On the I/O thread.
    void write(int status, std::string body, bool close, const char* contentType = nullptr)
    {
        prepare(status, std::move(body), close, contentType);
        // Only for plain streams: sendNow() writes to the bare socket and would bypass the
        // encryption.
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            // Most replies fit the socket's buffer: written at once, without a timer.
            beast::error_code ec;
            if (sendNow(ec))
                return written(ec, close);
        }
        sendRest(close);
    }

    // On the I/O thread. The head goes with the first part; a connection that failed drops
    // what comes after.
    void queuePart(std::string part, const char* contentType, bool last)
    {
        if (streamFailed_)
            return;
        if (!streaming_) {
            streaming_ = true;
            // Fixed with the head, which announces it, and kept until the last part is out. A
            // drain that begins in between does not change this reply.
            streamClose_ = !keepAlive_ || shared_.draining.load(std::memory_order_relaxed);
            // The status goes out before the outcome of the call is known, so a later failure can
            // only be told in the body.
            http::response<http::empty_body> head{http::status::ok, 11};
            head.set(http::field::content_type, contentType);
            head.chunked(true);
            head.keep_alive(!streamClose_);
            // Turned into text so that the head waits in the same queue as the chunks and goes out
            // ahead of them.
            std::ostringstream text;
            text << head.base();
            parts_.push_back(Part{text.str(), Part::Head});
        }
        // A chunk of length zero is the end mark of chunked encoding, so an empty part must not be
        // written as one.
        if (!part.empty())
            parts_.push_back(Part{std::move(part), Part::Chunk});
        if (last)
            parts_.push_back(Part{std::string(), Part::Last});
        // A stream takes one async_write at a time. If one is running, partWritten() comes to the
        // new part when it is done.
        if (!partWriting_)
            writePart();
    }

    // Writes the front part of the queue. An empty queue means that the call is slower than the
    // client: writing pauses until queuePart() starts it again.
    void writePart()
    {
        if (parts_.empty()) {
            partWriting_ = false;
            // No timer while the call writes its next part.
            tcp().expires_never();
            return;
        }
        partWriting_ = true;
        // The time limit applies to each part, not to the whole reply.
        tcp().expires_after(limits().writeTimeout);
        auto done = [self = this->shared_from_this()](beast::error_code ec, size_t) {
            self->partWritten(ec);
        };
        // The part stays in the queue while it is written, since the buffers point into its text.
        // Appending to a deque leaves references to its elements valid, so further parts may be
        // queued meanwhile.
        Part& p = parts_.front();
        switch (p.kind) {
        case Part::Head:
            return asio::async_write(stream_, asio::buffer(p.text), std::move(done));
        case Part::Chunk:
            return asio::async_write(stream_, http::make_chunk(asio::buffer(p.text)),
                                     std::move(done));
        case Part::Last:
            return asio::async_write(stream_, http::make_chunk_last(), std::move(done));
        }
    }

    void partWritten(beast::error_code ec)
    {
        // Read before the pop, which destroys the part.
        const bool last = parts_.front().kind == Part::Last;
        parts_.pop_front();
        if (ec) {
            // Never cleared, as the connection ends here. Parts the call still produces are
            // dropped by queuePart() on arrival.
            streamFailed_ = true;
            parts_.clear();
            partWriting_ = false;
            return closeNow();
        }
        if (!last)
            return writePart();
        partWriting_ = false;
        // The next streamed reply on this connection has to send a head of its own.
        streaming_ = false;
        written(ec, streamClose_);
    }

    // Where each reply ends, whole or in parts: a failed write closes at once, a last reply closes
    // gently, and otherwise the next request is awaited.
    void written(beast::error_code ec, bool close)
    {
        serializer_.reset();
        response_.reset();
        if (ec)
            return closeNow();
        if (close)
            return closeGently();
        waitRequest();
    }

    // Answers a request the transport does not take and ends the connection: what is left of
    // the request is not read.
    void refuse(int status, const char* text)
    {
        shared_.refused(status);
        // What is left of the refused request must not be parsed as a new one, so the buffered
        // bytes are dropped and the connection is not reused.
        keepAlive_ = false;
        parser_.reset();
        buffer_.clear();
        write(status, text, true);
    }

    // Ends sending, then reads and drops what the client still sends for a moment: closing
    // with unread data would reset the connection and could lose the answer just written.
    void closeGently()
    {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            beast::error_code ec;
            tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
            drained_ = 0;
            drain();
        } else {
            // Sends the TLS closing message and gives the client one second for its own; the
            // socket is closed whatever comes of it.
            tcp().expires_after(std::chrono::seconds(1));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                self->closeNow();
            });
        }
    }

    // Each read starts a new second, so the total is what bounds a client that keeps sending.
    // Reads of 16384 bytes reach exactly 1 MiB after 64 rounds, and the 65th goes over it and
    // closes.
    void drain()
    {
        tcp().expires_after(std::chrono::seconds(1));
        buffer_.clear();
        tcp().async_read_some(buffer_.prepare(16384),
                              [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                                  self->drained_ += n;
                                  if (ec || self->drained_ > (1u << 20))
                                      return self->closeNow();
                                  self->drain();
                              });
    }

    // Errors of the shutdown do not matter here. Closing cancels pending operations, and their
    // handlers then release their references to the connection.
    void closeNow()
    {
        beast::error_code ec;
        tcp().socket().shutdown(tcp::socket::shutdown_both, ec);
        tcp().close();
    }

    Stream stream_;
    Shared& shared_;
    std::string peer_;
    AddressCap::Hold hold_; // counts the connection against its address while it lives
    bool proxied_;          // from a trusted proxy: X-Forwarded-For names the client
    std::string getTarget_; // the request being read is a GET of this path
    // May already hold the start of the following request, so it is kept between requests.
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::empty_body>> continue_;
    std::optional<http::response<http::string_body>> response_;
    std::optional<http::response_serializer<http::string_body>> serializer_;
    // Set from each request before it is handed out, then read by the thread that replies.
    bool keepAlive_ = true;
    size_t drained_ = 0;
    // A streamed reply being written (I/O thread only).
    struct Part {
        std::string text;
        enum Kind { Head, Chunk, Last } kind;
    };
    std::deque<Part> parts_;
    // From the queueing of the head until the last part has been written.
    bool streaming_ = false;
    // An asynchronous write of the front part is under way.
    bool partWriting_ = false;
    bool streamClose_ = false;
    bool streamFailed_ = false;
};

// The handler's end of one request. Its shared_ptr keeps the connection alive however long the
// call takes, and its flags are atomic because replies may come from other threads.
template <typename Stream>
class Exchange : public HttpExchange {
public:
    Exchange(std::shared_ptr<Connection<Stream>> c, std::string body, std::string target,
             std::string peer = {}, const char* streamType = nullptr)
        : connection_(std::move(c)), streamType_(streamType)
    {
        body_ = std::move(body);
        // The client named by a trusted proxy if there is one, else the address of the connection.
        peer_ = peer.empty() ? connection_->peer() : std::move(peer);
        target_ = std::move(target);
        acceptsStream_ = streamType != nullptr;
    }
    // A reply that began in parts is only ever ended; reply() then does nothing.
    void replyPart(std::string part) override
    {
        if (!acceptsStream_ || (!streamed_.exchange(true) && replied_.exchange(true)))
            return;
        if (!ended_.load())
            connection_->replyPart(std::move(part), streamType_, false);
    }
    void replyEnd(std::string last) override
    {
        if (!acceptsStream_ || (!streamed_.exchange(true) && replied_.exchange(true)))
            return;
        // Only the first ending is passed on: a second would put another end mark on the wire and
        // start another read.
        if (!ended_.exchange(true))
            connection_->replyPart(std::move(last), streamType_, true);
    }
    void reply(int status, std::string body) override
    {
        // Only the first reply counts. After it the connection may be reading its next request,
        // which a second reply would seem to answer.
        if (!replied_.exchange(true))
            connection_->reply(status, std::move(body), contentType_);
    }
    void after(std::chrono::milliseconds delay, std::function<void()> fn) override
    {
        connection_->after(delay, std::move(fn));
    }

private:
    std::shared_ptr<Connection<Stream>> connection_;
    // Null when the client did not ask for the streamed type; parts are then ignored.
    const char* streamType_;
    std::atomic<bool> replied_{false};
    std::atomic<bool> streamed_{false}; // the reply goes in parts
    std::atomic<bool> ended_{false};
};

// Hands a complete request to the application. Until the reply the connection neither reads nor
// writes, so anything more the client sends waits in buffer_ or in the socket. A client that
// leaves halfway through its body gets no answer, malformed data a 400.
template <typename Stream>
void Connection<Stream>::onBody(beast::error_code ec)
{
    if (ec == http::error::body_limit)
        return refuse(413, "Solicitud demasiado grande");
    if (ec) {
        if (isTimeout(ec) || ec == http::error::end_of_stream || ec == asio::error::eof ||
            ec == http::error::partial_message)
            return closeNow();
        return refuse(400, "Solicitud HTTP no válida");
    }
    // A call runs as long as it takes: no timer while the application works.
    tcp().expires_never();
    auto req = parser_->release();
    parser_.reset();
    keepAlive_ = req.keep_alive();
    // A buffer keeps its capacity when emptied. One that grew past 64 KiB is given up, so that an
    // idle connection does not hold on to it, unless it contains bytes of the next request.
    if (buffer_.capacity() > 64 * 1024 && buffer_.size() == 0)
        buffer_ = beast::flat_buffer();
    if (!getTarget_.empty()) {
        // Handlers are called on the I/O thread, so long work has to move to another one.
        shared_.getHandler(std::make_shared<Exchange<Stream>>(this->shared_from_this(),
                                                              std::string(),
                                                              std::move(getTarget_)));
        // A moved-from string has no defined content. A reply only posts its follow-up to this
        // thread, so the next head cannot be read before this line.
        getTarget_.clear();
        return;
    }
    std::string client;
    // From any other peer the header is ignored: client stays empty and the Exchange takes the
    // connection's address.
    if (proxied_)
        client = shared_.forwardedClient(req["X-Forwarded-For"], peer_);
    // A client that names the streamed type may get it (a plain media-type match is enough:
    // the type is the protocol's own and the client always takes JSON too).
    const char* streamType = nullptr;
    if (const char* t = shared_.options.streamType) {
        const auto accept = req[http::field::accept];
        if (std::string_view(accept.data(), accept.size()).find(t) != std::string_view::npos)
            streamType = t;
    }
    shared_.handler(std::make_shared<Exchange<Stream>>(this->shared_from_this(),
                                                       std::move(req.body()), std::string(),
                                                       std::move(client), streamType));
}

} // namespace

// The order of the members matters: contexts() reads shared.options, and retry needs the first
// context. On destruction the acceptor and the timer go before the contexts they run on.
struct HttpServer::Impl {
    Impl(HttpOptions o, HttpHandler h, HttpHandler g)
        : shared(std::move(o), std::move(h), std::move(g)), tlsContext(ssl::context::tls_server),
          ios(contexts(shared.options.ioThreads))
    {
    }

    // One context per I/O thread, each connection on one of them: with one context shared by
    // all, every event woke a second thread to take over the reactor, several context switches
    // a call.
    static std::vector<std::unique_ptr<asio::io_context>> contexts(int threads)
    {
        std::vector<std::unique_ptr<asio::io_context>> out;
        // Zero or a negative number still gives one context. The argument 1 tells Asio that a
        // single thread will run each.
        for (int i = 0; i < std::max(1, threads); ++i)
            out.push_back(std::make_unique<asio::io_context>(1));
        return out;
    }

    asio::io_context& io() { return *ios.front(); }

    // The context the next connection runs on, in turn.
    asio::io_context& nextIo()
    {
        // With three contexts the connections go to 0, 1, 2, 0 and so on.
        const size_t i = nextContext++ % ios.size();
        return *ios[i];
    }

    // One line a second at most: a client that keeps opening connections past its cap must
    // not flood the log.
    void noteRefusal(const std::string& peer)
    {
        // Each refusal is counted, even when its log line is held back.
        shared.refusedOverCap.fetch_add(1, std::memory_order_relaxed);
        const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        std::int64_t last = shared.lastCapLog.load(std::memory_order_relaxed);
        // The exchange also fails if another thread has just claimed this second, so a single line
        // is written.
        if (now - last < 1'000'000'000 || !shared.lastCapLog.compare_exchange_strong(last, now))
            return;
        logLine(QStringLiteral("connection from %1 closed: the address holds %2 connections")
                    .arg(QString::fromStdString(peer))
                    .arg(shared.cap.limit()));
    }

    void accept()
    {
        // One accept is pending at a time, and each path that goes on has to start the next one.
        // The socket is made on the context that will serve it, while this handler runs on the
        // first.
        acceptor->async_accept(nextIo(), [this](beast::error_code ec, tcp::socket socket) {
            // An accept may have succeeded just before drain() closed the acceptor: its socket is
            // dropped and no new accept starts.
            if (ec == asio::error::operation_aborted || !acceptor->is_open())
                return;
            if (ec) {
                // Out of file descriptors and the like: try again shortly, without spinning.
                shared.acceptErrors.fetch_add(1, std::memory_order_relaxed);
                logWarning(QStringLiteral("accept: ") +
                           QString::fromLocal8Bit(ec.message().c_str()));
                retry.expires_after(std::chrono::milliseconds(50));
                // drain() cancels this timer, which arrives as an error and ends the retries.
                retry.async_wait([this](beast::error_code e) {
                    if (!e)
                        accept();
                });
                return;
            }
            beast::error_code ignored;
            const auto remote = socket.remote_endpoint(ignored);
            // A client that has already gone has no remote address: it appears as "?" and is not
            // held against the cap.
            std::string peer = ignored ? std::string("?") : remote.address().to_string();
            bool room = true;
            AddressCap::Hold hold;
            const bool proxied = !ignored && shared.isTrusted(remote.address());
            // Many clients share a proxy's address, so its connections are exempt from the
            // per-address cap.
            if (!ignored && !proxied)
                hold = shared.cap.acquire(remote.address(), room);
            // Closed without an HTTP answer and before a Connection exists, so neither accepted
            // nor connections includes it.
            if (!room) {
                noteRefusal(peer);
                socket.close(ignored);
                return accept();
            }
            shared.accepted.fetch_add(1, std::memory_order_relaxed);
            // Small replies go out at once instead of waiting for the acknowledgement of earlier
            // data.
            socket.set_option(tcp::no_delay(true), ignored);
            if (tls) {
                using S = beast::ssl_stream<beast::tcp_stream>;
                // The temporary pointer may go after start(): the pending operation holds its own.
                std::make_shared<Connection<S>>(S(beast::tcp_stream(std::move(socket)), tlsContext),
                                                shared, std::move(peer), std::move(hold), proxied)
                    ->start();
            } else {
                std::make_shared<Connection<beast::tcp_stream>>(
                    beast::tcp_stream(std::move(socket)), shared, std::move(peer), std::move(hold),
                    proxied)
                    ->start();
            }
            accept();
        });
    }

    // Declared first and so destroyed last: handlers left in the contexts own connections, whose
    // destructors still lower the counter in here.
    Shared shared;
    ssl::context tlsContext; // before ios: the streams its handlers own refer to it
    std::vector<std::unique_ptr<asio::io_context>> ios;
    size_t nextContext = 0; // only the acceptor's handler, on the first context, moves it
    bool tls = false;
    std::optional<tcp::acceptor> acceptor;
    asio::steady_timer retry{io()};
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    int port = 0;
};

HttpServer::HttpServer(HttpOptions options, HttpHandler handler, HttpHandler getHandler)
    : options_(options)
{
    // options_ took its copy in the initializer list, so the argument can be moved from now.
    impl_ = std::make_unique<Impl>(std::move(options), std::move(handler), std::move(getHandler));
}

HttpServer::~HttpServer()
{
    stop();
}

// Binds the address without starting threads, so that a caller gets a bad setting as UsageError
// and a refused address as ListenError before anything runs. Once listening, a further call does
// nothing.
void HttpServer::listen()
{
    Impl& d = *impl_;
    if (d.acceptor)
        return;
    if (options_.tlsCert.isEmpty() != options_.tlsKey.isEmpty())
        throw UsageError(QStringLiteral("TLS necesita certificado y clave"));
    if (!options_.tlsCert.isEmpty()) {
        beast::error_code ec;
        // Leaves TLS 1.2 and newer.
        d.tlsContext.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                 ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                                 ssl::context::no_tlsv1_1);
        d.tlsContext.use_certificate_chain_file(options_.tlsCert.toLocal8Bit().toStdString(), ec);
        if (!ec)
            d.tlsContext.use_private_key_file(options_.tlsKey.toLocal8Bit().toStdString(),
                                              ssl::context::pem, ec);
        if (ec)
            throw UsageError(QStringLiteral("No se pueden cargar el certificado y la clave TLS"));
        d.tls = true;
    }
    const auto cannotListen = [&](const beast::error_code& why) {
        return ListenError(QStringLiteral("No se puede escuchar en %1:%2: %3")
                               .arg(QString::fromStdString(options_.address))
                               .arg(options_.port)
                               .arg(QString::fromLocal8Bit(why.message().c_str())));
    };
    beast::error_code ec;
    // Takes a literal address only; host names are not looked up.
    const auto address = asio::ip::make_address(options_.address, ec);
    if (ec)
        throw UsageError(QStringLiteral("Dirección de escucha no válida: %1 (una dirección IP)")
                             .arg(QString::fromStdString(options_.address)));
    const tcp::endpoint where(address, std::uint16_t(options_.port));
    // A local acceptor, moved into place only when every step has worked: after a failure
    // d.acceptor is still empty and listen() can be tried again.
    tcp::acceptor acceptor(d.io());
    acceptor.open(where.protocol(), ec);
    // Lets a restarted server bind while connections of the previous run linger in TIME_WAIT.
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(where, ec);
    // The system caps the backlog at net.core.somaxconn.
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw cannotListen(ec);
    // Asked of the socket, because with port 0 the system chooses one.
    d.port = acceptor.local_endpoint().port();
    d.acceptor.emplace(std::move(acceptor));
}

void HttpServer::start()
{
    Impl& d = *impl_;
    listen();
    // Keeps run() from returning while a context has nothing to do. The guards must exist before
    // the threads start, or a thread without connections would end at once.
    for (auto& io : d.ios)
        d.work.push_back(asio::make_work_guard(*io));
    // Started before there are threads, so nothing else touches the acceptor yet.
    d.accept();
    // Captures the context itself: a reference to the loop variable would be stale once the loop
    // moves on.
    for (auto& io : d.ios)
        d.threads.emplace_back([&io = *io] { io.run(); });
}

// Stops taking connections but keeps serving the open ones, each of which closes after its next
// reply; an idle one otherwise stays until its keep-alive time is over. Without running threads
// only the flag is set. Not to be called on the first I/O thread, which would wait for itself.
void HttpServer::drain()
{
    Impl& d = *impl_;
    d.shared.draining.store(true);
    if (d.threads.empty())
        return;
    // On an I/O thread: the acceptor is not shared between threads.
    std::promise<void> closed;
    asio::post(d.io(), [&d, &closed] {
        beast::error_code ec;
        d.acceptor->close(ec);
        d.retry.cancel();
        closed.set_value();
    });
    // The posted function uses closed and d from this stack frame, so returning earlier would
    // leave it with dangling references.
    closed.get_future().wait();
}

// Ends the I/O at once, without waiting for calls or unsent replies; handlers still queued are
// destroyed with the contexts. A second call, such as the destructor's, finds no threads and
// returns. An I/O thread must not call it, since it would join itself.
void HttpServer::stop()
{
    Impl& d = *impl_;
    if (d.threads.empty())
        return;
    d.work.clear();
    for (auto& io : d.ios)
        io->stop();
    for (auto& t : d.threads)
        t.join();
    d.threads.clear();
    // After the joins no handler can be using the acceptor, so it is closed from this thread.
    beast::error_code ec;
    if (d.acceptor)
        d.acceptor->close(ec);
}

int HttpServer::port() const
{
    return impl_->port;
}

size_t HttpServer::connections() const
{
    return impl_->shared.connections.load();
}

// Each counter is read on its own, so under load the figures may belong to slightly different
// moments.
TransportStats HttpServer::stats() const
{
    const Shared& s = impl_->shared;
    TransportStats t;
    t.open = s.connections.load(std::memory_order_relaxed);
    t.accepted = s.accepted.load(std::memory_order_relaxed);
    t.refusedOverCap = s.refusedOverCap.load(std::memory_order_relaxed);
    t.acceptErrors = s.acceptErrors.load(std::memory_order_relaxed);
    for (size_t i = 0; i < kRefusedStatuses.size(); ++i)
        t.refused[i] = {kRefusedStatuses[i], s.refusedByStatus[i].load(std::memory_order_relaxed)};
    return t;
}

// Raises the soft limit on open files, and so on sockets, to the hard one, and returns the limit
// in force, or -1 if it cannot be read. With 1024 soft and 524288 hard the result is 524288.
long raiseOpenFileLimit()
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0)
        return -1;
    if (r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
        // Read back rather than assumed: if the system refused the change, the old limit is
        // returned.
        getrlimit(RLIMIT_NOFILE, &r);
    }
    return long(r.rlim_cur);
}

} // namespace appserver
