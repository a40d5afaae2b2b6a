#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "appserver/core/instances.h"
#include "appserver/core/registry.h"

namespace appserver {

class Database;

// Turns one JSON-RPC request body into its response body (empty for a notification).
// Transport and dispatch failures are JSON-RPC errors; application failures are whatever the
// method returns.
class Dispatcher {
public:
    Dispatcher(const Registry& registry, InstanceTable& instances, const Database* database);

    std::string handle(const std::string& body, const std::string& peer);

private:
    nlohmann::json dispatch(const std::string& method, const nlohmann::json& params,
                            const std::string& peer, QString& logText);
    nlohmann::json connect(const nlohmann::json& params, const std::string& peer);
    nlohmann::json call(const nlohmann::json& params, QString& logText);
    nlohmann::json provider(const nlohmann::json& params, QString& logText);
    nlohmann::json close(const nlohmann::json& params);
    std::shared_ptr<Instance> instanceFor(const nlohmann::json& params);

    const Registry& registry_;
    InstanceTable& instances_;
    const Database* database_;
};

} // namespace appserver
