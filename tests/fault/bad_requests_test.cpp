// Oversized and malformed requests sent raw over TCP to the real server: each is refused (an
// HTTP error, a JSON-RPC error or a closed connection, never a result), and the server goes on
// serving. Small cases only; the load suite sends the heavy ones.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness/server_process.h"

namespace {

// Sends `bytes` on a new connection (half-closed after them when `close` is set) and returns
// what the server wrote until it closed or stayed silent for two seconds.
std::string exchange(int port, const std::string& bytes, bool close)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval t{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break; // the server may stop reading a request it refused
            at += size_t(n);
        }
        if (close)
            ::shutdown(fd, SHUT_WR);
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            got.append(buf, size_t(n));
    }
    ::close(fd);
    return got;
}

std::string post(const std::string& body, const std::string& length = {})
{
    return "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Connection: close\r\nContent-Length: " +
           (length.empty() ? std::to_string(body.size()) : length) + "\r\n\r\n" + body;
}

const std::string kConnect =
    R"({"jsonrpc":"2.0","id":1,"method":"connect","params":{"classId":)"
    R"("{153CB58C-D6E7-4A4C-91BF-5B8A5C80EDD2}","progId":"NBpDecom.NBpDecomDmr"}})";

struct BadRequest {
    const char* name;
    std::string bytes;
    bool halfClose;
};

// `token` names a live instance that has not signed in.
std::vector<BadRequest> badRequests(const std::string& token)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    return {
        {"HugeContentLength", post("{\"jsonrpc\":", "10000000000000"), false},
        {"NegativeContentLength", post("{}", "-5"), false},
        {"TruncatedBody", post(kConnect.substr(0, 40), std::to_string(kConnect.size())), true},
        {"InvalidJson", post(R"({"jsonrpc":"2.0","id":1,"method":)"), false},
        {"NotUtf8", post("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\xfe\"}"), false},
        {"DeepNesting",
         post(R"({"jsonrpc":"2.0","id":1,"method":"connect","params":)" + deep + "}"), false},
        {"DeepArgumentsBeforeSignIn",
         post(R"({"jsonrpc":"2.0","id":1,"method":"call","params":{"token":")" + token +
              R"(","method":"TestEcho","args":[)" + deep + "]}}"),
         false},
        {"Batch", post("[" + kConnect + "," + kConnect + "]"), false},
        {"GarbageRequestLine", "\x01\x02 garbage\r\n\r\n", false},
    };
}

class BadRequests : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new harness::DemoServerProcess(QStringList{QStringLiteral("--test-echo")});
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static harness::DemoServerProcess* server;
};
harness::DemoServerProcess* BadRequests::server = nullptr;

TEST_F(BadRequests, AreRefusedAndTheServerServesOn)
{
    ASSERT_TRUE(server->running());
    // The request every case is followed by: connect answers with a token.
    const auto serves = [&] {
        const std::string r = exchange(server->port(), post(kConnect), false);
        return r.rfind("HTTP/1.1 200", 0) == 0 && r.find("\"token\"") != std::string::npos;
    };
    ASSERT_TRUE(serves());
    const std::string reply = exchange(server->port(), post(kConnect), false);
    const auto at = reply.find("\"token\":\"");
    ASSERT_NE(at, std::string::npos);
    const std::string token = reply.substr(at + 9, reply.find('"', at + 9) - at - 9);
    for (const auto& c : badRequests(token)) {
        SCOPED_TRACE(c.name);
        const std::string r = exchange(server->port(), c.bytes, c.halfClose);
        const bool httpError = r.rfind("HTTP/1.1 4", 0) == 0 || r.rfind("HTTP/1.1 5", 0) == 0;
        const bool rpcError = r.find("\"error\"") != std::string::npos &&
                              r.find("\"result\"") == std::string::npos;
        EXPECT_TRUE(r.empty() || httpError || rpcError) << r.substr(0, 300);
        EXPECT_TRUE(serves()) << "the server stopped serving";
    }
}

} // namespace
