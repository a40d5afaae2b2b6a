// The per-address connection cap on the real server process with its default: one loopback
// address opening far more connections than the cap keeps exactly the cap, the rest closed at
// accept, while clients from other addresses are served at once; a connection given back
// makes room again.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "appserver/core/http_server.h"
#include "protocol/messages.h"
#include "server_fixture.h"
#include "tests/support/harness/server_process.h"
#include "tests/support/http_post.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kDefaultCap = 512;

std::string connectBody()
{
    return protocol::makeRequest(protocol::kConnect,
                                 json{{"classId", protocol::kClassicServer.classId},
                                      {"progId", protocol::kClassicServer.progId}},
                                 1)
        .dump();
}

// True when the server has closed the connection (end of stream waiting to be read).
bool closedByServer(const testhttp::Connection& c)
{
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char byte;
    return ::recv(c.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

bool served(int port, const char* source)
{
    testhttp::Connection c(port, source);
    const testhttp::Reply r = c.post(connectBody());
    return r.status == 200 && json::parse(r.body, nullptr, false)["result"].contains("token");
}

TEST(ConnectionCap, OneAddressHoldsItsCapAndOthersAreServed)
{
    appserver::raiseOpenFileLimit();
    harness::EchoServerProcess server;
    ASSERT_GT(server.port(), 0) << server.errors().toStdString();

    // 127.0.0.2 opens more than its cap, and keeps them all open.
    std::vector<std::unique_ptr<testhttp::Connection>> hog;
    for (int i = 0; i < kDefaultCap + 200; ++i) {
        hog.push_back(std::make_unique<testhttp::Connection>(server.port(), "127.0.0.2"));
        ASSERT_TRUE(hog.back()->ok()) << i;
    }
    // Those past the cap are closed as soon as the server takes them.
    int closed = 0;
    for (int tries = 0; tries < 50; ++tries) {
        std::this_thread::sleep_for(100ms);
        closed = 0;
        for (const auto& c : hog)
            closed += closedByServer(*c);
        if (closed >= 200)
            break;
    }
    EXPECT_EQ(200, closed);

    // Other addresses are served at once, a signed-in client of 127.0.0.1 too.
    for (const char* source : {"127.0.0.3", "127.0.0.4"}) {
        const auto started = Clock::now();
        EXPECT_TRUE(served(server.port(), source)) << source;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        EXPECT_LT(ms, 500) << source;
    }
    auto client = harness::signedIn(server.computerName(), QStringLiteral("ANA"),
                                    testsrv::kAnaPassword, 1, testsrv::kProgram);
    rtl::Variant v(42);
    EXPECT_EQ(42, client->appServer().call(QStringLiteral("TestEcho"), v).toInt());

    // The capped address itself: refused while full, served once one of its own is given back.
    EXPECT_FALSE(served(server.port(), "127.0.0.2"));
    for (auto& c : hog)
        if (!closedByServer(*c)) {
            c.reset();
            break;
        }
    bool again = false;
    for (int tries = 0; tries < 20 && !again; ++tries) {
        std::this_thread::sleep_for(50ms);
        again = served(server.port(), "127.0.0.2");
    }
    EXPECT_TRUE(again);

    testhttp::Connection probe(server.port(), "127.0.0.5");
    const std::string metrics = probe.request("/metrics").body;
    const std::string refused = "\nnbpdecom_connections_refused_total ";
    const size_t at = metrics.find(refused);
    ASSERT_NE(std::string::npos, at) << metrics;
    // The 200 of the burst, the one refused while full, and any retried before the room was
    // given back.
    EXPECT_GE(std::atoi(metrics.c_str() + at + refused.size()), 201);
    EXPECT_NE(std::string::npos, metrics.find("\nnbpdecom_connection_cap_per_address 512\n"));
}

} // namespace
