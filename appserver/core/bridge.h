#pragma once

#include <QStringList>
#include <nlohmann/json.hpp>

#include "appserver/core/instances.h"
#include "rtl/variant.h"

namespace appserver {

// Set_Appserver(protocol, server) on a bridge instance: later calls of the instance go to the
// classic server on that computer ("host" or "host:port"; empty = this machine; a protocol
// starting with "HTTPS" or a server "https://..." uses TLS). Only loopback addresses and the
// hosts in allowedHosts ("*" = any) may be named, so that a client cannot make the server
// reach arbitrary hosts. Raises RpcError.
void pointBridge(Instance& instance, rtl::VariantList& args, const QStringList& allowedHosts);

// Forwarding of a pointed bridge; the reply is the other server's, unchanged. A forwarded
// ProgramLogin that answers 0 signs the bridge instance in too.
nlohmann::json forwardCall(Instance& instance, const QString& method, const nlohmann::json& args,
                           bool isLogin);
nlohmann::json forwardProvider(Instance& instance, const std::string& name,
                               const std::string& commandText, const nlohmann::json& params);

} // namespace appserver
