#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include <nlohmann/json.hpp>

#include "appserver/core/registry.h"
#include "rtl/variant.h"

namespace appserver {

// A list member of params as read: absent, present but not a list of the expected kind
// (error holds the message the method answers with), or read.
template <typename T>
struct ReadList {
    bool present = false;
    bool isArray = false; // for "params": also true when the member is null
    std::vector<T> values;
    QString error; // the first failure inside the list; empty when it was read whole
};

// One JSON-RPC request as the dispatcher needs it. Members of params that are not strings
// count as absent; a repeated member counts with its last value, as in a document.
struct RpcRequest {
    nlohmann::json id; // null, a string or a number
    bool notification = true;
    std::string method;
    std::optional<std::string> token, name, classId, progId, provider, commandText;
    ReadList<rtl::Variant> args;    // params.args: the variants of a call
    ReadList<ProviderParam> params; // params.params: the named values of a provider
};

// Reads a request body with one streaming parser (simdjson On-Demand): no document is built,
// every value is checked against the grammar, and nesting deeper than the protocol allows is
// skipped unread (a variant that deep is refused with variantFromJson's message). body gets
// the parser's padding reserved in place. Raises RpcError: kParseError for text that is not
// JSON, kInvalidRequest for JSON that is not a request.
RpcRequest readRequest(std::string& body);

} // namespace appserver
