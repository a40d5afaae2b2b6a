#pragma once

#include <QString>

namespace appserver {

// A transport or dispatch failure: becomes the JSON-RPC error of the reply.
struct RpcError {
    int code;
    QString message;
};

} // namespace appserver
