#include "protocol/http_client.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "protocol/client.h"
#include "protocol/messages.h"
#include "rtl/errors.h"

namespace protocol {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr size_t kDirectReadSize = size_t(1) << 20;
constexpr std::uint64_t kMaxDirectBody = std::uint64_t(1) << 31;
// What the HTTP parser reads at most at once (when its buffer has the room).
constexpr size_t kStreamReadSize = size_t(64) << 10;

struct HttpClient::Impl {
    explicit Impl(const Endpoint& e) : endpoint(e), tls(ssl::context::tls_client) {}

    [[noreturn]] void fail(const std::string& what)
    {
        throw rtl::EOleError(
            QStringLiteral("No se puede comunicar con el servidor de aplicaciones ") +
            endpoint.display() + QStringLiteral(": ") + QString::fromLocal8Bit(what.c_str()));
    }

    beast::tcp_stream& tcp() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
    bool open() const { return plain || secure; }

    void setTimeout(int seconds)
    {
        if (seconds > 0)
            tcp().expires_after(std::chrono::seconds(seconds));
        else
            tcp().expires_never();
    }

    // Runs the operation started by start(handler) to its end.
    template <typename Start>
    void run(Start&& start)
    {
        beast::error_code ec;
        bool done = false;
        start([&](beast::error_code e, auto&&...) {
            ec = e;
            done = true;
        });
        io.restart();
        io.run();
        if (!done)
            fail("operación interrumpida");
        if (ec)
            fail(ec.message());
    }

    // A connection the server closed while idle reads as ready (end of stream or a TLS
    // close): it is dropped and opened again before the request is written.
    bool stale()
    {
        pollfd p{tcp().socket().native_handle(), POLLIN, 0};
        return ::poll(&p, 1, 0) != 0;
    }

    void connect()
    {
        close();
        tcp::resolver resolver(io);
        beast::error_code ec;
        const auto hosts = resolver.resolve(endpoint.host, std::to_string(endpoint.port), ec);
        if (ec)
            fail(ec.message());
        if (endpoint.tls) {
            if (!tlsReady) {
                tls.set_verify_mode(endpoint.verifyPeer ? ssl::verify_peer : ssl::verify_none);
                if (!endpoint.caFile.empty())
                    tls.load_verify_file(endpoint.caFile, ec);
                else
                    tls.set_default_verify_paths(ec);
                if (ec)
                    fail(ec.message());
                tlsReady = true;
            }
            secure.emplace(io, tls);
            if (endpoint.verifyPeer)
                secure->set_verify_callback(ssl::host_name_verification(endpoint.host));
            // Server name indication, for a name (not an address).
            SSL_set_tlsext_host_name(secure->native_handle(), endpoint.host.c_str());
        } else {
            plain.emplace(io);
        }
        setTimeout(endpoint.connectTimeoutSec);
        run([&](auto handler) { tcp().async_connect(hosts, handler); });
        tcp().socket().set_option(tcp::no_delay(true), ec);
        // A peer that vanishes during a long call is noticed by the system.
        tcp().socket().set_option(asio::socket_base::keep_alive(true), ec);
        if (secure)
            run([&](auto handler) { secure->async_handshake(ssl::stream_base::client, handler); });
    }

    template <typename Message>
    void write(Message& m)
    {
        if (secure)
            run([&](auto handler) { http::async_write(*secure, m, handler); });
        else
            run([&](auto handler) { http::async_write(*plain, m, handler); });
    }

    template <typename Parser>
    void read(Parser& p)
    {
        if (secure)
            run([&](auto handler) { http::async_read(*secure, buffer, p, handler); });
        else
            run([&](auto handler) { http::async_read(*plain, buffer, p, handler); });
    }

    template <typename Parser>
    void readHeader(Parser& p)
    {
        if (secure)
            run([&](auto handler) { http::async_read_header(*secure, buffer, p, handler); });
        else
            run([&](auto handler) { http::async_read_header(*plain, buffer, p, handler); });
    }

    // A body of known length read straight into its buffer, in large reads and with the JSON
    // reader's padding after it: the parser would copy it through the read buffer in 64 KiB
    // steps and the reader would copy it once more for the padding. The buffer is not filled
    // before the read. False when the body is not of that kind (chunked, no length, already
    // read): the parser reads it then.
    template <typename Parser>
    bool readBodyInto(Parser& p, ReplyBody& body)
    {
        const auto length = p.content_length();
        if (p.is_done() || p.chunked() || !length || *length > kMaxDirectBody)
            return false;
        const size_t n = size_t(*length);
        char* const out = body.allocate(n);
        const size_t buffered = std::min(buffer.size(), n);
        asio::buffer_copy(asio::buffer(out, buffered), buffer.data());
        buffer.consume(buffered);
        if (buffered < n) {
            const auto rest = asio::buffer(out + buffered, n - buffered);
            const auto large = [](const beast::error_code& ec, size_t) -> size_t {
                return ec ? 0 : kDirectReadSize;
            };
            if (secure)
                run([&](auto handler) { asio::async_read(*secure, rest, large, handler); });
            else
                run([&](auto handler) { asio::async_read(*plain, rest, large, handler); });
        }
        return true;
    }

    template <typename Parser>
    void readSome(Parser& p)
    {
        if (secure)
            run([&](auto handler) { http::async_read_some(*secure, buffer, p, handler); });
        else
            run([&](auto handler) { http::async_read_some(*plain, buffer, p, handler); });
    }

    Reply exchange(std::string_view target, std::string body, std::string_view contentType,
                   const char* streamType, BodyStream* stream);

    void close()
    {
        beast::error_code ec;
        if (open())
            tcp().socket().close(ec);
        plain.reset();
        secure.reset();
        buffer.clear();
    }

    Endpoint endpoint;
    asio::io_context io;
    ssl::context tls;
    bool tlsReady = false;
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
    beast::flat_buffer buffer;
    std::string hostHeader;
};

HttpClient::HttpClient(const Endpoint& endpoint) : impl_(std::make_unique<Impl>(endpoint))
{
    impl_->hostHeader = endpoint.host + ':' + std::to_string(endpoint.port);
}

HttpClient::~HttpClient() = default;

HttpClient::Reply HttpClient::post(std::string_view target, std::string body,
                                   std::string_view contentType)
{
    return impl_->exchange(target, std::move(body), contentType, nullptr, nullptr);
}

HttpClient::Reply HttpClient::post(std::string_view target, std::string body,
                                   std::string_view contentType, const char* streamType,
                                   BodyStream& stream)
{
    return impl_->exchange(target, std::move(body), contentType, streamType, &stream);
}

HttpClient::Reply HttpClient::Impl::exchange(std::string_view target, std::string body,
                                             std::string_view contentType, const char* streamType,
                                             BodyStream* stream)
{
    Impl& d = *this;
    try {
        if (!d.open() || d.stale())
            d.connect();
        http::request<http::string_body> req{http::verb::post, target, 11};
        req.set(http::field::host, d.hostHeader);
        req.set(http::field::content_type, contentType);
        if (stream) {
            std::string accept(streamType);
            accept += ", ";
            accept.append(contentType);
            req.set(http::field::accept, accept);
        }
        req.keep_alive(true);
        req.body() = std::move(body);
        req.prepare_payload();
        d.setTimeout(120);
        d.write(req);
        req = {};
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none); // data packets can be large; the caller asked for them
        d.setTimeout(d.endpoint.readTimeoutSec);
        d.readHeader(parser);
        ReplyBody replyBody;
        bool streamed = false;
        const bool lines = stream && parser.get().result_int() == 200 &&
                           beast::iequals(parser.get()[http::field::content_type], streamType);
        if (lines && parser.chunked()) {
            // Each piece goes to the stream as it is parsed, and is read after every read.
            auto piece = [stream](std::uint64_t, beast::string_view bytes, beast::error_code&) {
                stream->put(std::string_view(bytes.data(), bytes.size()));
                return bytes.size();
            };
            parser.on_chunk_body(piece);
            // Reads take what fits the buffer's room: large ones, not a segment each.
            d.buffer.reserve(kStreamReadSize);
            while (!parser.is_done()) {
                d.readSome(parser);
                stream->take();
            }
            streamed = true;
        } else if (!d.readBodyInto(parser, replyBody)) {
            d.read(parser);
            replyBody = ReplyBody(parser.get().body());
            parser.get().body() = std::string();
        }
        if (lines && !streamed) {
            // Lines that came with a length (a proxy may have gathered the chunks): read whole.
            stream->put(replyBody.view());
            replyBody.clear();
            stream->take();
            streamed = true;
        }
        auto res = parser.release();
        if (!res.keep_alive())
            d.close();
        return Reply{int(res.result_int()), std::move(replyBody), streamed};
    } catch (const boost::system::system_error& e) {
        d.close();
        d.fail(e.code().message());
    } catch (...) {
        d.close();
        throw;
    }
}

void HttpClient::close()
{
    impl_->close();
}

void HttpClient::setReadTimeout(int seconds)
{
    impl_->endpoint.readTimeoutSec = seconds;
}

} // namespace protocol
