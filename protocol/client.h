#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>

#include <nlohmann/json.hpp>

#include "datacore/datapacket.h"
#include "protocol/reply_body.h"
#include "rtl/variant.h"

namespace protocol {

class HttpClient;
class PacketLines;
class ReplyParser;

// Where the server listens and how to reach it.
struct Endpoint {
    std::string host = "127.0.0.1";
    int port = 0;
    bool tls = false;
    std::string caFile;     // TLS: trusted certificates; empty = the system's
    bool verifyPeer = true; // TLS: check the server's certificate and name
    int connectTimeoutSec = 10;
    // Seconds to wait for a reply; 0 = as long as it takes (a whole disbursement run).
    int readTimeoutSec = 0;

    // "host", "host:port", "https://host:port" or empty (this machine). defaultPort when the
    // text names none. Raises rtl::EOleError on a malformed text.
    static Endpoint parse(const QString& computerName, int defaultPort);
    QString display() const; // host:port, for messages
};

using NamedValues = std::vector<std::pair<QString, rtl::Variant>>;

// The client side of one server object instance over one keep-alive connection. Every failure
// of the transport or the dispatch raises rtl::EOleError with the server's text. One caller at
// a time per instance; the instance serialises its calls.
class Client {
public:
    explicit Client(Endpoint endpoint);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const Endpoint& endpoint() const { return endpoint_; }
    // Seconds to wait for each reply from now on (0 = as long as it takes).
    void setReadTimeout(int seconds);
    void connect(const QString& classId, const QString& progId);
    bool connected() const { return !token_.empty(); }
    // Ends the instance on the server; a failure to reach it is ignored.
    void close();

    // A late-bound call: args travel by reference and are updated from the reply.
    rtl::Variant call(const QString& method, rtl::VariantList& args);
    // Same, with the JSON form of the arguments (the bridge forwards without decoding).
    nlohmann::json callJson(const std::string& method, const nlohmann::json& args);

    datacore::DataPacket provider(const QString& name, const QString& commandText,
                                  const NamedValues& params);
    // The same with the rows handed to the sink as the reply is read.
    void provider(const QString& name, const QString& commandText, const NamedValues& params,
                  datacore::PacketSink& sink);
    nlohmann::json providerJson(const std::string& name, const std::string& commandText,
                                const nlohmann::json& params);

private:
    // The reply body of a provider request.
    ReplyBody providerReply(const QString& name, const QString& commandText,
                            const NamedValues& params);
    // The provider request's params text.
    std::string providerParams(const QString& name, const QString& commandText,
                               const NamedValues& params);
    // The reply body of one request; raises on a transport failure or an HTTP error. With
    // lines, a reply sent as lines goes there as it arrives (the body returned is then empty).
    ReplyBody exchange(const char* method, std::string_view paramsText,
                       PacketLines* lines = nullptr, bool* streamed = nullptr);
    // Ends a request written up to its params (the id goes last) and posts it; lines as for
    // exchange().
    ReplyBody send(std::string body, PacketLines* lines = nullptr, bool* streamed = nullptr);
    // The result of a reply body as a document, for the callers that forward it as JSON;
    // raises with the server's text on an error reply.
    static nlohmann::json resultTree(std::string_view body);
    nlohmann::json postForTree(const char* method, const nlohmann::json& params);
    void requireConnected() const;

    Endpoint endpoint_;
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<ReplyParser> replies_; // read under mutex_
    std::string token_;
    std::string tokenMember_; // {"token":"...", the opening of a call's params
    qint64 nextId_ = 1;
    std::mutex mutex_;
};

nlohmann::json namedValuesToJson(const NamedValues& values);
NamedValues namedValuesFromJson(const nlohmann::json& values);

} // namespace protocol

namespace protocol {
// The port a computer name without one means: CBP_APPSERVER_PORT, else kDefaultPort.
int defaultPort();
}
