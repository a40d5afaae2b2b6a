// The real server process under load and abuse from one machine: thousands of idle and slow
// connections, hundreds of busy clients, hostile requests, a storm of failed sign-ins. A
// signed-in client keeps getting prompt answers and the server's memory stays bounded.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "appserver/core/http_server.h"
#include "protocol/client.h"
#include "protocol/messages.h"
#include "server_fixture.h"
#include "tests/support/harness/server_process.h"
#include "tests/support/http_post.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// AddressSanitizer's shadow and quarantine count as resident: the bound holds for real builds.
#ifdef __SANITIZE_ADDRESS__
constexpr double kMaxRssMiB = 1e9;
#else
// Compared with the resident memory of the server process, not of this test, whose own sockets and
// threads do not count.
constexpr double kMaxRssMiB = 300;
#endif

// Uses the steady clock, so a change of the system time during a test cannot distort a limit.
double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

using Server = harness::EchoServerProcess;

std::unique_ptr<hostfw::SDCOMConnection> connection(const Server& server)
{
    return harness::connection(server.computerName());
}

// Each call opens a new connection and signs in again, so timing it measures a complete sign-in.
std::unique_ptr<hostfw::SDCOMConnection> signedIn(const Server& server)
{
    return harness::signedIn(server.computerName(), QStringLiteral("ANA"), testsrv::kAnaPassword, 1,
                             testsrv::kProgram);
}

// The slowest of a few signed-in calls, in milliseconds.
double slowestCall(hostfw::SDCOMConnection& c, int calls = 20)
{
    double worst = 0;
    for (int i = 0; i < calls; ++i) {
        rtl::Variant v(i);
        const auto started = Clock::now();
        // A wrong answer returns 1e9 ms, which fails the callers' time limits; a fast but wrong
        // server cannot pass. The value differs in each call, so an answer to an earlier call is
        // noticed too.
        if (c.appServer().call(QStringLiteral("TestEcho"), v).toInt() != i)
            return 1e9;
        worst = std::max(worst, msSince(started));
    }
    return worst;
}

// Loopback stands for many client machines here: one address may hold every connection.
const QStringList kNoConnectionCap{QStringLiteral("--max-connections-per-address"),
                                   QStringLiteral("0")};

TEST(ServerUnderLoad, IdleAndSlowConnectionsDoNotDelayASignedInCall)
{
    // This process needs more than 2,200 sockets at once. It comes before the server starts
    // because a child process inherits the limit of its parent.
    appserver::raiseOpenFileLimit();
    // With its default cap of 512 per address the server would close most of the 2,200 connections
    // opened below.
    Server server(kNoConnectionCap);
    ASSERT_GT(server.port(), 0) << server.errors().toStdString();
    // Signed in before the flood, so what is measured is a call on an existing session.
    auto client = signedIn(server);

    std::vector<std::unique_ptr<testhttp::Connection>> idle, slow;
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(std::make_unique<testhttp::Connection>(server.port()));
        ASSERT_TRUE(idle.back()->ok()) << i;
    }
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<testhttp::Connection>(server.port()));
        // Only the request line: with no blank line after it the request stays incomplete and the
        // server has to keep waiting.
        slow.back()->send("POST /rpc HTTP/1.1\r\n");
    }
    // The slow ones send a header line now and then while the client calls.
    std::atomic<bool> done{false};
    // The result of send is ignored, so a connection that the server gives up does not stop the
    // others. The thread uses slow and done by reference and must be joined before they go away.
    std::thread drip([&] {
        while (!done) {
            for (auto& c : slow)
                c->send("X-Slow: 1\r\n");
            std::this_thread::sleep_for(500ms);
        }
    });
    const double worst = slowestCall(*client);
    // Read before the thread is stopped and while this side still holds its connections; later the
    // figure would miss the load.
    const double rss = server.rssMiB();
    done = true;
    drip.join();
    EXPECT_LT(worst, 100.0);
    EXPECT_LT(rss, kMaxRssMiB);
    std::printf("2000 idle + 200 slow connections: slowest call %.1f ms, server RSS %.0f MiB\n",
                worst, rss);
}

TEST(ServerUnderLoad, FiveHundredKeepAliveClientsAllMakeCalls)
{
    appserver::raiseOpenFileLimit();
    // Several I/O threads whatever the cores, each with its own share of the connections.
    Server server(kNoConnectionCap +
                  QStringList{QStringLiteral("--io-threads"), QStringLiteral("3")});
    ASSERT_GT(server.port(), 0) << server.errors().toStdString();
    constexpr int kClients = 500;
    const auto runFor = 4s;
    // ready and go form a starting gate: each client signs in and waits, so that the four seconds
    // measure calls and not the rush of sign-ins.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // One slot for each client, written by its own thread and summed after the join, so these
    // counters need no lock.
    std::vector<int> ok(kClients, 0), busy(kClients, 0);
    std::vector<std::string> other(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            try {
                protocol::Endpoint e;
                e.port = server.port();
                protocol::Client c(e);
                c.connect(QLatin1String(protocol::kClassicServer.classId),
                          QLatin1String(protocol::kClassicServer.progId));
                // The second argument is an empty array, as its upper bound lies below its lower
                // one. The third receives the server's text, which becomes the error when the
                // result is not 0.
                rtl::VariantList login{testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                       rtl::Variant::createArray(0, -1), rtl::Variant(QString())};
                if (c.call(QStringLiteral("ProgramLogin"), login).toInt() != 0)
                    throw rtl::Exception(login[2].toStringOrEmpty());
                ++ready;
                while (!go)
                    std::this_thread::sleep_for(1ms);
                const auto end = Clock::now() + runFor;
                while (Clock::now() < end) {
                    rtl::VariantList args{rtl::Variant(i)};
                    try {
                        // Each client sends its own number, so an answer meant for another
                        // connection is not counted.
                        if (c.call(QStringLiteral("TestEcho"), args).toInt() == i)
                            ++ok[size_t(i)];
                    } catch (const rtl::Exception& ex) {
                        // Being told that the server is busy is allowed under this load: it is
                        // counted and the client tries again at once. Any other error leaves the
                        // loop and ends this client.
                        if (ex.message().contains(QStringLiteral("ocupado")))
                            ++busy[size_t(i)];
                        else
                            throw;
                    }
                }
            } catch (const rtl::Exception& ex) {
                // An exception that left the thread function would end the whole test program, so
                // its text is kept for the main thread to report.
                other[size_t(i)] = ex.message().toStdString();
            }
        });
    }
    // Waits at most 600 times 50 ms, about 30 s. A client that failed to sign in does not raise
    // ready, so without the early exit the full time would pass.
    for (int i = 0; i < 600 && ready < kClients; ++i) {
        bool failed = false;
        for (const auto& o : other)
            failed = failed || !o.empty();
        if (failed)
            break;
        std::this_thread::sleep_for(50ms);
    }
    // Set even when the wait was cut short: clients that are ready loop until go is true, and the
    // joins below would otherwise not return.
    go = true;
    for (auto& t : threads)
        t.join();
    int starved = 0, calls = 0, busyCount = 0;
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ("", other[size_t(i)]) << "client " << i;
        // The comparison adds 1 for a client without a single good answer. A high total could hide
        // such clients, so they are counted apart.
        starved += ok[size_t(i)] == 0;
        calls += ok[size_t(i)];
        busyCount += busy[size_t(i)];
    }
    EXPECT_EQ(0, starved);
    std::printf("500 clients for 4 s: %d calls, %d answered busy, %d clients without a call\n",
                calls, busyCount, starved);
}

TEST(ServerUnderLoad, HostileRequestsAreRefusedAndServingGoesOn)
{
    Server server;
    ASSERT_GT(server.port(), 0) << server.errors().toStdString();
    auto client = signedIn(server);
    // The arrays are opened and not closed; a parser that calls itself for each level would run
    // out of stack.
    const std::string nested = R"({"jsonrpc":"2.0","id":1,"x":)" + std::string(8000000, '[');
    const std::string zipped(65 * 1024, 'z');
    struct Row {
        const char* name;
        std::string head;
        // A pointer, so the large bodies are not copied into the table; the strings it points to
        // are declared first and outlive it.
        const std::string* body;
        int repeat;
        std::vector<int> statuses; // any of these; 0 = closed without an answer
    };
    const std::string none;
    // Adds no blank line: the rows supply it where the header should end. The flood row passes an
    // empty text, so its header stays open for more lines.
    const auto head = [](const std::string& lines) {
        return "POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + lines;
    };
    // The nested row expects 200 because the parse error travels in the JSON body; the others are
    // refused by HTTP status. The huge length must be refused from the header alone, as no body
    // follows.
    const Row rows[] = {
        {"8,000,000 nested arrays",
         head("Content-Length: " + std::to_string(nested.size()) + "\r\n\r\n"),
         &nested,
         10,
         {200}},
        {"gzip body",
         head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(zipped.size()) +
              "\r\n\r\n"),
         &zipped,
         1,
         {415}},
        {"length -1", head("Content-Length: -1\r\n\r\n"), &none, 1, {400}},
        {"length 99999999999", head("Content-Length: 99999999999\r\n\r\n"), &none, 1, {413}},
        {"1,000,000 header lines", head(""), &none, 1, {431, 0}},
    };
    for (const Row& row : rows) {
        for (int n = 0; n < row.repeat; ++n) {
            testhttp::Connection c(server.port());
            const auto started = Clock::now();
            c.send(row.head);
            // Only the flood row has 0 as its last status, so this picks it out; a new row ending
            // in 0 would be flooded as well.
            if (row.statuses.back() == 0) {
                // Header lines until the server stops reading.
                const std::string lines = [] {
                    std::string s;
                    for (int i = 0; i < 1000; ++i)
                        s += "X-Flood: 1\r\n";
                    return s;
                }();
                // Up to 1,000 blocks of 1,000 lines of 12 bytes, 12,000,000 bytes in all, ending
                // early when a send fails.
                for (int i = 0; i < 1000 && c.send(lines); ++i) {
                }
            } else {
                c.send(*row.body);
            }
            const testhttp::Reply r = c.read(10000);
            EXPECT_NE(row.statuses.end(),
                      std::find(row.statuses.begin(), row.statuses.end(), r.status))
                << row.name << ": " << r.status;
            if (r.status == 200) {
                EXPECT_EQ(protocol::kParseError,
                          json::parse(r.body, nullptr, false)["error"]["code"])
                    << row.name << ": " << r.body;
            }
            // Counts from before the first byte is sent, so a server that is slow to take in the
            // request fails as well.
            EXPECT_LT(msSince(started), 5000) << row.name;
        }
        EXPECT_LT(server.rssMiB(), kMaxRssMiB) << row.name;
        // The client signed in before the first row, so this also shows that its session outlived
        // the requests.
        EXPECT_LT(slowestCall(*client, 3), 100.0) << row.name;
    }
    std::printf("after the hostile requests: server RSS %.0f MiB\n", server.rssMiB());
}

TEST(ServerUnderLoad, FailedSignInStormDoesNotSlowAnotherUser)
{
    Server server({QStringLiteral("--login-delay-ms"), QStringLiteral("100")});
    ASSERT_GT(server.port(), 0) << server.errors().toStdString();
    std::atomic<bool> done{false};
    // atOnce is recognised by the server's text and refused by the result, so one attempt can
    // raise both.
    std::atomic<int> refused{0}, atOnce{0};
    std::vector<std::thread> storm;
    // Half of them try users that do not exist: each such check costs a full interactive
    // argon2id hash (64 MiB), so the memory shows whether the checks are bounded.
    for (int t = 0; t < 16; ++t) {
        // t is copied because the loop changes it while the threads run. Odd numbers share the
        // user BETO; even ones each use a name of their own, from NADIE0 to NADIE14.
        storm.emplace_back([&, t] {
            auto c = connection(server);
            const QString user = t % 2 ? QStringLiteral("BETO") : QStringLiteral("NADIE%1").arg(t);
            while (!done) {
                rtl::Variant out;
                QString text;
                try {
                    if (testsrv::programLogin(*c, testsrv::loginArray(user, "mal", 2), out, text) !=
                        0)
                        ++refused;
                } catch (const rtl::Exception&) {
                    // A lost connection ends this thread quietly; the minimum number of refusals
                    // below shows that the storm took place all the same.
                    return;
                }
                if (text.startsWith(QStringLiteral("Demasiados intentos fallidos")))
                    ++atOnce;
            }
        });
    }
    double rss = 0;
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(100ms);
        // Keeps the highest of 15 readings over about 1.5 s, since a hash gives its memory back
        // and one reading could miss it. Eight unknown users hashing at once would need 8 x 64 =
        // 512 MiB, above the limit of 300.
        rss = std::max(rss, server.rssMiB());
    }
    double worst = 0;
    for (int i = 0; i < 5; ++i) {
        const auto started = Clock::now();
        // The storm is still running here: done is set only after these five sign-ins.
        auto c = signedIn(server);
        worst = std::max(worst, msSince(started));
        std::this_thread::sleep_for(100ms);
    }
    done = true;
    for (auto& t : storm)
        t.join();
    // A slow-down leaking to this user would cost it at least a quarter of the 8 s cap; below
    // that, the time is the queue for a password check, which grows on a small, busy machine.
    EXPECT_LT(worst, 1500.0);
    EXPECT_LT(rss, kMaxRssMiB);
    // Without a minimum the time limit could be met simply because the storm had not happened.
    EXPECT_GT(refused.load(), 30);
    EXPECT_GT(atOnce.load(), 0); // past the rate of the address: refused without a check
    std::printf("storm: %d refusals (%d at once); slowest sign-in of another user %.1f ms; "
                "server RSS at most %.0f MiB\n",
                refused.load(), atOnce.load(), worst, rss);
}

} // namespace
