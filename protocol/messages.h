#pragma once

#include <string>
#include <string_view>

#include <QString>

#include <nlohmann/json.hpp>

namespace protocol {

// One POST endpoint; JSON-RPC 2.0 bodies, one request per body.
inline constexpr const char* kPath = "/rpc";
inline constexpr int kDefaultPort = 8211;
inline constexpr const char* kContentType = "application/json";
// A provider reply sent as lines, for a client that names it in Accept (docs/protocol.md,
// "Streamed replies").
inline constexpr const char* kPacketLinesType = "application/x-ndjson";

// JSON-RPC methods of the transport (the application's methods travel inside "call").
inline constexpr const char* kConnect = "connect";
inline constexpr const char* kCall = "call";
inline constexpr const char* kProvider = "provider";
inline constexpr const char* kClose = "close";

// The server object classes served: class identifier and program identifier must name the
// same class.
struct ServerClass {
    const char* classId;
    const char* progId;
    bool bridge;
};
inline constexpr ServerClass kClassicServer{"{153CB58C-D6E7-4A4C-91BF-5B8A5C80EDD2}",
                                            "NBpDecom.NBpDecomDmr", false};
inline constexpr ServerClass kBridgeServer{"{03969A32-E845-49C4-A0A4-15845A6C4A7F}",
                                           "NBpDecomBD.NBpDecom", true};
// nullptr when the pair names no served class (identifiers compare case-insensitively).
const ServerClass* findServerClass(const QString& classId, const QString& progId);

enum ErrorCode : int {
    kParseError = -32700,
    kInvalidRequest = -32600,
    kMethodNotFound = -32601,
    kInvalidParams = -32602,
    kInternalError = -32603,
    kUnknownClass = -32001,
    kBadToken = -32002,
    kNotSignedIn = -32003,
    kUnknownMethod = -32004,
    kUnknownProvider = -32005,
    kAccessDenied = -32006,
    kTooManyInstances = -32007, // the client's address holds the most instances allowed
    kServerBusy = -32008,       // every worker busy and the queue full (HTTP 503)
    kApplicationError = -32010, // an exception escaped a method or provider
    kBridgeError = -32011,      // the bridge could not reach its server
};

std::string utf8(const QString& text);
QString fromUtf8(const std::string& text);

nlohmann::json makeRequest(std::string_view method, nlohmann::json params, qint64 id);
nlohmann::json makeResult(const nlohmann::json& id, nlohmann::json result);
nlohmann::json makeError(const nlohmann::json& id, int code, const QString& message);

// Serialises without throwing on text that is not valid UTF-8 (replaced).
std::string dump(const nlohmann::json& message);

} // namespace protocol
