#pragma once

#include <string>

#include <QStringList>
#include <nlohmann/json.hpp>

#include "appserver/core/instances.h"
#include "appserver/core/registry.h"

namespace protocol {
class JsonWriter;
}

namespace appserver {

class Database;
struct CallArgs;

// Turns one JSON-RPC request body into its response body (empty for a notification).
// Transport and dispatch failures are JSON-RPC errors; application failures are whatever the
// method returns.
class Dispatcher {
public:
    // bridgeHosts: the hosts besides loopback that Set_Appserver may name ("*" = any).
    Dispatcher(const Registry& registry, InstanceTable& instances, const Database* database,
               QStringList bridgeHosts = {});

    std::string handle(const std::string& body, const std::string& peer);

private:
    // Each writes its result's JSON; failures raise RpcError (or what dispatch() maps).
    void dispatch(protocol::JsonWriter& w, const std::string& method,
                  const nlohmann::json& params, const std::string& peer, QString& logText);
    void connect(protocol::JsonWriter& w, const nlohmann::json& params, const std::string& peer);
    void call(protocol::JsonWriter& w, const nlohmann::json& params, QString& logText);
    void callOn(protocol::JsonWriter& w, Instance& inst, const std::string& method,
                const CallArgs& args, QString& logText);
    void provider(protocol::JsonWriter& w, const nlohmann::json& params, QString& logText);
    void close(protocol::JsonWriter& w, const nlohmann::json& params);
    std::shared_ptr<Instance> instanceFor(const nlohmann::json& params);

    const Registry& registry_;
    InstanceTable& instances_;
    const Database* database_;
    QStringList bridgeHosts_;
};

} // namespace appserver
