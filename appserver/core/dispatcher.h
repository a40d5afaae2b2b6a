#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <QStringList>

#include "appserver/core/instances.h"
#include "appserver/core/registry.h"
#include "appserver/core/request_reader.h"

namespace protocol {
class JsonWriter;
}

namespace appserver {

class CallSeries;
class Database;
class ReplyStream;
struct StreamedReply;

// The answer to one request body: the reply (empty for a notification), or a wait after which
// the same body is to be handled again (see DeferCall).
struct CallOutcome {
    std::string body;
    std::chrono::milliseconds deferBy{0};
    // Where the metrics count the answered request (never null then), and its error (0: none).
    CallSeries* series = nullptr;
    int errorCode = 0;
    // The reply went out in parts on the stream (body empty).
    bool streamed = false;
};

// A request body as read, before it runs: the request, or the answer a body that is no
// request gets.
struct ReadRequest {
    RpcRequest request;
    std::optional<CallOutcome> refused;
    std::chrono::steady_clock::time_point started; // when the reading began (the log's time)
};

// Turns one JSON-RPC request body into its response body (empty for a notification).
// Transport and dispatch failures are JSON-RPC errors; application failures are whatever the
// method returns.
class Dispatcher {
public:
    // bridgeHosts: the hosts besides loopback that Set_Appserver may name ("*" = any).
    Dispatcher(const Registry& registry, InstanceTable& instances, const Database* database,
               QStringList bridgeHosts = {});

    // body gets the reader's padding reserved in place. delayServed: a deferred request's
    // second run. stream: where a row provider's reply may go in parts (the client takes
    // one); null for a reply in one piece.
    CallOutcome handle(std::string& body, const std::string& peer, bool delayServed = false,
                       ReplyStream* stream = nullptr);
    // handle() in two steps: the reading (any thread, no state of the server touched) and the
    // call, on a worker.
    static ReadRequest read(std::string& body);
    CallOutcome run(ReadRequest& read, const std::string& peer, bool delayServed = false,
                    ReplyStream* stream = nullptr);

private:
    // Each writes its result's JSON; failures raise RpcError (or what guarded() maps).
    void dispatch(protocol::JsonWriter& w, RpcRequest& request, const std::string& peer,
                  QString& logText, StreamedReply* streamed);
    void connect(protocol::JsonWriter& w, const RpcRequest& request, const std::string& peer);
    void call(protocol::JsonWriter& w, RpcRequest& request, QString& logText);
    void provider(protocol::JsonWriter& w, RpcRequest& request, QString& logText,
                  StreamedReply* streamed);
    void close(protocol::JsonWriter& w, const RpcRequest& request);
    std::shared_ptr<Instance> instanceFor(const RpcRequest& request);

    const Registry& registry_;
    InstanceTable& instances_;
    const Database* database_;
    QStringList bridgeHosts_;
};

} // namespace appserver
