// The transport's limits and the bounded work behind it, on an in-process server with short
// timeouts and few workers: slow and idle connections are closed, requests over the limits
// are refused before their body is read, a full queue is answered busy at once, a long call
// holds one worker and is never cut.
#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "protocol/messages.h"
#include "server_fixture.h"
#include "tests/support/http_post.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

appserver::ServerOptions tightOptions(int threads = 4, size_t queue = 512)
{
    appserver::ServerOptions o = testsrv::TestServer::defaultOptions();
    o.threads = threads;
    o.queueLimit = queue;
    o.http.headTimeout = 1s;
    o.http.bodyTimeout = 1s;
    o.http.keepAliveTimeout = 1s;
    o.maxRequestBytes = 1 << 20;
    return o;
}

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::unique_ptr<hostfw::SDCOMConnection> signedIn(testsrv::TestServer& server)
{
    return harness::signedIn(server.computerName(), QStringLiteral("ANA"), testsrv::kAnaPassword, 1,
                             testsrv::kProgram);
}

std::string connectBody()
{
    return protocol::makeRequest(protocol::kConnect,
                                 json{{"classId", protocol::kClassicServer.classId},
                                      {"progId", protocol::kClassicServer.progId}},
                                 1)
        .dump();
}

TEST(TransportLimits, IdleAndSlowConnectionsAreClosedButALongCallIsNot)
{
    testsrv::TestServer server(QString(), tightOptions());
    struct Row {
        const char* name;
        std::string first; // sent at once
        std::string drip;  // then every 300 ms
    };
    const Row rows[] = {
        {"idle keep-alive", "", ""},
        {"slow head", "POST /rpc HTTP/1.1\r\n", "X-Slow: 1\r\n"},
        {"slow body", "POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{", " "},
    };
    for (const Row& row : rows) {
        testhttp::Connection c(server.port());
        ASSERT_TRUE(c.ok());
        const auto started = Clock::now();
        c.send(row.first);
        bool closed = false;
        for (int i = 0; i < 12 && !closed; ++i) {
            closed = c.closedWithin(300);
            if (!closed && !row.drip.empty())
                c.send(row.drip);
        }
        EXPECT_TRUE(closed) << row.name;
        EXPECT_LT(msSince(started), 2500) << row.name;
    }
    // Longer than every timeout above, and answered.
    auto c = signedIn(server);
    rtl::Variant ms(2500);
    EXPECT_EQ(2500, c->appServer().call(QStringLiteral("TestWait"), ms).toInt());
}

TEST(TransportLimits, RequestsOverTheLimitsAreRefusedBeforeTheirBody)
{
    testsrv::TestServer server(QString(), tightOptions());
    std::string manyFields, bigField = "X-Big: " + std::string(20000, 'a') + "\r\n";
    for (int i = 0; i < 100; ++i)
        manyFields += "X-" + std::to_string(i) + ": v\r\n";
    const std::string body = connectBody();
    const auto post = [&](const std::string& headers, const std::string& target = "/rpc") {
        return "POST " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
    };
    struct Row {
        const char* name;
        std::string request;
        int status;
    };
    const Row rows[] = {
        {"negative length", post("Content-Length: -1\r\n"), 400},
        {"length not a number", post("Content-Length: 12a\r\n"), 400},
        {"length past the limit", post("Content-Length: 99999999999\r\n"), 413},
        {"length just past the limit", post("Content-Length: 1048577\r\n"), 413},
        {"compressed body",
         post("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
             body,
         415},
        {"compressed transfer", post("Transfer-Encoding: gzip, chunked\r\n"), 415},
        {"too many header lines", post(manyFields + "Content-Length: 0\r\n"), 431},
        {"header too large", post(bigField), 431},
        {"another method", "GET /rpc HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"another path", post("Content-Length: 0\r\n", "/admin"), 404},
    };
    for (const Row& row : rows) {
        testhttp::Connection c(server.port());
        const auto started = Clock::now();
        ASSERT_TRUE(c.send(row.request)) << row.name;
        const testhttp::Reply r = c.read(3000);
        EXPECT_EQ(row.status, r.status) << row.name;
        EXPECT_FALSE(r.keepAlive) << row.name;
        EXPECT_LT(msSince(started), 900) << row.name; // no timeout was waited for
        EXPECT_TRUE(c.closedWithin(1000)) << row.name;
    }
    // Expect: 100-continue is honoured, and the server still serves.
    testhttp::Connection c(server.port());
    const testhttp::Reply ok = c.post(body, {"Expect: 100-continue"});
    ASSERT_EQ(100, ok.status);
    const testhttp::Reply answer = c.read();
    ASSERT_EQ(200, answer.status) << answer.body;
    EXPECT_TRUE(json::parse(answer.body)["result"].contains("token"));
}

TEST(TransportLimits, AFullQueueIsAnsweredBusyAtOnceAndALongCallHoldsOneWorker)
{
    testsrv::TestServer server(QString(), tightOptions(2, 1));
    auto a = signedIn(server);
    auto b = signedIn(server);
    auto d = signedIn(server);
    auto slow = [](hostfw::SDCOMConnection& c) {
        return std::async(std::launch::async, [&c] {
            rtl::Variant ms(1500);
            return c.appServer().call(QStringLiteral("TestWait"), ms).toInt();
        });
    };
    auto first = slow(*a);
    std::this_thread::sleep_for(200ms);
    // One long call holds one worker: the other one still answers at once.
    {
        const auto started = Clock::now();
        rtl::Variant v(7);
        EXPECT_EQ(7, d->appServer().call(QStringLiteral("TestEcho"), v).toInt());
        EXPECT_LT(msSince(started), 300);
    }
    auto second = slow(*b);
    std::this_thread::sleep_for(200ms);
    // Both workers busy: one call waits in the queue (of one), the next is turned away.
    auto queued = std::async(std::launch::async, [&] {
        rtl::Variant v(8);
        return d->appServer().call(QStringLiteral("TestEcho"), v).toInt();
    });
    std::this_thread::sleep_for(200ms);
    const auto started = Clock::now();
    const testhttp::Reply busy = testhttp::post(server.port(), connectBody());
    EXPECT_LT(msSince(started), 300);
    EXPECT_EQ(503, busy.status);
    const json error = json::parse(busy.body, nullptr, false);
    EXPECT_EQ(protocol::kServerBusy, error["error"]["code"]) << busy.body;
    EXPECT_EQ(1500, first.get());
    EXPECT_EQ(1500, second.get());
    EXPECT_EQ(8, queued.get());
}

TEST(TransportLimits, ConnectFloodsCannotLockOthersOut)
{
    appserver::ServerOptions o = tightOptions();
    o.unsignedTimeout = 2s;
    o.maxUnsignedPerClient = 16;
    testsrv::TestServer server(QString(), o);
    auto early = signedIn(server);
    // A burst goes past the quota up to a cap, then is refused at once.
    testhttp::Connection flood(server.port());
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        const testhttp::Reply r = flood.post(connectBody());
        ASSERT_EQ(200, r.status) << i;
        refused += json::parse(r.body).contains("error");
    }
    EXPECT_EQ(300 - 16 * 8, refused);
    EXPECT_EQ(16u * 8 + 1, server.server().instances().size());
    // Once they had their moment to sign in, the flood's instances make room for others.
    std::this_thread::sleep_for(2100ms);
    auto late = signedIn(server);
    rtl::Variant v(1);
    EXPECT_EQ(1, early->appServer().call(QStringLiteral("TestEcho"), v).toInt());
    // Unsigned instances go after a short while; signed-in ones stay.
    server.server().instances().expireIdle();
    EXPECT_EQ(2u, server.server().instances().size());
    EXPECT_EQ(1, late->appServer().call(QStringLiteral("TestEcho"), v).toInt());
}

} // namespace
