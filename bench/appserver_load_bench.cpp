// The server process under many clients over loopback: calls per second and p99 latency of a
// signed-in TestEcho at 1, 64 and 500 keep-alive clients (a thread and a protocol::Client each:
// the client library's figures, whose latencies include the scheduling of that many threads),
// then at 32 and 500 connections driven by four threads with epoll (the server's figures, as
// an outside load generator sees them), then the server's resident memory
// and a call's latency with 10,000 idle connections open. Each run also gives the server's CPU
// time per call (user and system, from /proc), steadier than the rate on a shared machine.
// CBP_SERVER_BINARY=path measures another build of the server, CBP_SERVER_ARGS adds to its
// command line; CBP_BENCH_SECONDS=n sets each run's length (3).
//
// Then, when wrk and nginx are installed (scripts/install-deps.sh --bench), the same calls from
// wrk (bench/wrk/signed_in_calls.lua: each connection signs in its own instance first) at 32 and
// 500 connections, against the server and against nginx answering every POST with a static
// reply of the same size as the server's, on loopback in the same run, two rounds of each in
// turn; the ratio is the server's best calls per second over nginx's best. CBP_BENCH_WRK=0 leaves
// that part out, =only runs nothing else.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "appserver/core/http_server.h"
#include "protocol/client.h"
#include "protocol/http_client.h"
#include "protocol/messages.h"
#include "protocol/variant_json.h"
#include "rtl/errors.h"
#include "tests/support/harness/server_data.h"
#include "tests/support/harness/server_process.h"
#include "tests/support/harness/signin.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server over its own sign-in data, with TestEcho and no limit of instances or connections
// per address (every client comes from loopback).
class Server : public harness::EchoServerProcess {
public:
    // What CBP_SERVER_ARGS holds is split at blanks and put after the fixed options, so a single
    // argument cannot contain a blank; an unset variable adds nothing.
    Server()
        : harness::EchoServerProcess(QStringList{QStringLiteral("--max-instances"),
                                                 QStringLiteral("0"),
                                                 QStringLiteral("--max-connections-per-address"),
                                                 QStringLiteral("0")} +
                                         qEnvironmentVariable("CBP_SERVER_ARGS")
                                             .split(QLatin1Char(' '), Qt::SkipEmptyParts),
                                     qEnvironmentVariable("CBP_SERVER_BINARY"))
    {
    }
};

// Creates the instance with connect() and then signs it in on the same client. A result other than
// 0 is a refusal, and the text for it is read from the third argument after the call.
std::unique_ptr<protocol::Client> signedIn(int port)
{
    protocol::Endpoint e;
    e.port = port;
    e.readTimeoutSec = 60; // a server that cannot answer shows as errors, not as a hang
    auto c = std::make_unique<protocol::Client>(e);
    c->connect(QLatin1String(protocol::kClassicServer.classId),
               QLatin1String(protocol::kClassicServer.progId));
    rtl::VariantList login{harness::loginArray(QStringLiteral("ANA"), harness::kAnaPassword, 1,
                                               harness::kProgram),
                           rtl::Variant::createArray(0, -1), rtl::Variant(QString())};
    if (c->call(QStringLiteral("ProgramLogin"), login).toInt() != 0)
        throw std::runtime_error(login[2].toStringOrEmpty().toStdString());
    return c;
}

rtl::VariantList callArgs()
{
    return {rtl::Variant(1), rtl::Variant(4711),
            rtl::Variant(QStringLiteral("SELECT * FROM BP_EMPRE WHERE EST_PRES = 'A'")),
            rtl::Variant::fromDate(45300.0), rtl::Variant(rtl::Currency::fromScaled(1500000000))};
}

// Signs the clients in one after another, lets a thread per client call in a closed loop for the
// given time, then merges what they measured. Each thread writes only to its own element of
// latencies and errors, so no lock disturbs the measurement, and the merge waits until the threads
// are joined.
void clients(const Server& server, int n, double seconds)
{
    const int port = server.port();
    std::vector<std::unique_ptr<protocol::Client>> cs;
    for (int i = 0; i < n; ++i)
        cs.push_back(signedIn(port));
    std::vector<std::vector<float>> latencies(static_cast<size_t>(n));
    std::vector<int> errors(static_cast<size_t>(n), 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            auto& mine = latencies[size_t(i)];
            // Room for 200,000 samples up front, so that up to this many no reallocation falls
            // between two timed calls.
            mine.reserve(200000);
            while (!go)
                std::this_thread::yield();
            // The end is set after the start signal, so the time a thread spent waiting for the
            // others to be created does not shorten its run.
            const auto end = Clock::now() + std::chrono::duration<double>(seconds);
            for (auto now = Clock::now(); now < end;) {
                // The list is built again for each call because call() can write into it, as the
                // sign-in above relies on; this way each call sends the same values.
                rtl::VariantList args = callArgs();
                try {
                    cs[size_t(i)]->call(QStringLiteral("TestEcho"), args);
                } catch (const rtl::Exception&) {
                    // A failed call is counted here, and its time still goes into the latencies
                    // and the number of calls below.
                    ++errors[size_t(i)];
                }
                const auto after = Clock::now();
                mine.push_back(std::chrono::duration<float, std::micro>(after - now).count());
                // The end of one call is the start of the next, so the samples leave no gap and
                // include the building of the arguments. The last call may end after the deadline,
                // which is why the rate is divided by the measured wall time and not by seconds.
                now = after;
            }
        });
    }
    // Taken after the sign-ins and before the start signal, so that their CPU time is not charged
    // to the calls.
    const double cpuBefore = harness::processCpuSeconds(server.processId());
    const auto started = Clock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = harness::processCpuSeconds(server.processId()) - cpuBefore;
    std::vector<float> all;
    int errs = 0, idleClients = 0;
    for (int i = 0; i < n; ++i) {
        all.insert(all.end(), latencies[size_t(i)].begin(), latencies[size_t(i)].end());
        errs += errors[size_t(i)];
        // Adds 1 for a client that did not finish a single call, a starvation that the percentiles
        // alone would not show.
        idleClients += latencies[size_t(i)].empty();
    }
    std::sort(all.begin(), all.end());
    // Picks a sample from the sorted list by rounding the position down: with 1000 samples, p =
    // 0.99 gives 0.99 * 999 = 989.01 and so index 989. The division turns microseconds into
    // milliseconds.
    const auto pct = [&](double p) {
        return all.empty() ? 0.0 : double(all[size_t(p * double(all.size() - 1))]) / 1000.0;
    };
    // CPU seconds over calls, times a million: 3 s of CPU for 60,000 calls is printed as 50.0
    // us/call.
    std::printf("%4d clients: %8.0f calls/s  p50 %7.2f ms  p99 %7.2f ms  max %7.1f ms  "
                "errors %d  clients without a call %d  server CPU %.1f us/call\n",
                n, double(all.size()) / wall, pct(0.5), pct(0.99), pct(1.0), errs, idleClients,
                all.empty() ? 0.0 : cpu / double(all.size()) * 1e6);
}

// Signs one instance in over its own HTTP connection; returns its token.
std::string signedInToken(int port)
{
    protocol::Endpoint e;
    e.port = port;
    protocol::HttpClient http(e);
    const std::string connect =
        protocol::dump(protocol::makeRequest(protocol::kConnect,
                                             {{"classId", protocol::kClassicServer.classId},
                                              {"progId", protocol::kClassicServer.progId}},
                                             1));
    auto reply = http.post(protocol::kPath, connect, protocol::kContentType);
    // With exceptions switched off, a body that is not JSON gives a discarded tree, which is
    // handled together with a reply that has no result.
    const auto tree = nlohmann::json::parse(reply.body.view(), nullptr, false);
    if (tree.is_discarded() || !tree.contains("result"))
        throw std::runtime_error("connect failed");
    const std::string token = tree["result"]["token"].get<std::string>();
    const rtl::VariantList login{harness::loginArray(QStringLiteral("ANA"), harness::kAnaPassword,
                                                     1, harness::kProgram),
                                 rtl::Variant::createArray(0, -1), rtl::Variant(QString())};
    reply = http.post(protocol::kPath,
                      protocol::dump(protocol::makeRequest(protocol::kCall,
                                                           {{"token", token},
                                                            {"method", "ProgramLogin"},
                                                            {"args", protocol::toJson(login)}},
                                                           2)),
                      protocol::kContentType);
    // The sign-in counts as done only when the reply's text holds an i4 result of 0. The match is
    // on the exact text, so it depends on the reply being written without blanks.
    if (reply.body.view().find("\"result\":{\"result\":[\"i4\",0]") == std::string_view::npos)
        throw std::runtime_error("sign-in failed");
    return token;
}

// The whole HTTP request of a signed-in TestEcho call of the token.
std::string callRequest(const std::string& token, int port)
{
    const std::string body = protocol::dump(protocol::makeRequest(
        protocol::kCall,
        {{"token", token}, {"method", "TestEcho"}, {"args", protocol::toJson(callArgs())}}, 3));
    // HTTP/1.1 keeps the connection open unless told otherwise, so the same bytes can be sent
    // again and again on one socket. The length counts the body alone, after the blank line.
    return "POST " + std::string(protocol::kPath) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: " + protocol::kContentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Many keep-alive connections driven from a few threads, each waiting on its connections
// with epoll, as an outside load generator does: with a thread per client, the latencies
// measured the scheduling of hundreds of client threads as much as the server.
void multiplexed(const Server& server, int n, double seconds)
{
    const int port = server.port();
    // The request never changes during a run; in gathers the pieces of the current reply, and sent
    // is the start of the current call.
    struct Conn {
        int fd = -1;
        std::string request;
        std::string in;
        Clock::time_point sent;
    };
    std::vector<Conn> conns(static_cast<size_t>(n));
    for (auto& c : conns) {
        // The sign-in uses an HTTP connection of its own, and the socket opened below then calls
        // with the token: the token names the instance, not the connection.
        c.request = callRequest(signedInToken(port), port);
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("connect failed");
        // Without this the kernel could hold back a small segment while it waits for an
        // acknowledgement, and that delay would show up as server latency.
        int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    const int threadCount = std::min(n, 4);
    std::vector<std::vector<float>> latencies(static_cast<size_t>(threadCount));
    std::vector<long> errors(static_cast<size_t>(threadCount), 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            const int ep = ::epoll_create1(EPOLL_CLOEXEC);
            auto& mine = latencies[size_t(t)];
            // About a million floats, 4 MiB per thread, so that the vector need not grow within
            // the timed loop for up to that many calls.
            mine.reserve(1 << 20);
            while (!go)
                std::this_thread::yield();
            // Clears the old reply and starts the clock before the bytes leave, so the latency
            // includes the sending. A request that is not accepted whole counts as an error.
            const auto send = [&](Conn& c) {
                c.in.clear();
                c.sent = Clock::now();
                if (::send(c.fd, c.request.data(), c.request.size(), MSG_NOSIGNAL) !=
                    ssize_t(c.request.size()))
                    ++errors[size_t(t)];
            };
            // Deals the connections out in strides: with 32 connections and four threads, thread 1
            // gets 1, 5, 9 and so on up to 29. No connection belongs to two threads, so Conn needs
            // no lock.
            for (int i = t; i < n; i += threadCount) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                // The event carries the address of the element, which stays valid because conns is
                // not resized after this point.
                ev.data.ptr = &conns[size_t(i)];
                ::epoll_ctl(ep, EPOLL_CTL_ADD, conns[size_t(i)].fd, &ev);
                send(conns[size_t(i)]);
            }
            const auto end = Clock::now() + std::chrono::duration<double>(seconds);
            epoll_event events[64];
            char buf[16384];
            while (Clock::now() < end) {
                // The wait ends after 100 ms even without an event, so that the deadline is still
                // noticed when the server stops answering.
                const int k = ::epoll_wait(ep, events, 64, 100);
                for (int e = 0; e < k; ++e) {
                    Conn& c = *static_cast<Conn*>(events[e].data.ptr);
                    // One read per event is enough: epoll is level-triggered here, so bytes beyond
                    // the 16 KiB buffer make the socket ready again at the next wait.
                    const ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
                    // A closed or failed socket would be reported as ready at each wait, so it is
                    // taken out of the set and sends nothing more. Its descriptor is closed with
                    // the others at the end.
                    if (got <= 0) {
                        ++errors[size_t(t)];
                        ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                        continue;
                    }
                    c.in.append(buf, size_t(got));
                    // A reply is whole when its head and Content-Length bytes are in.
                    const size_t head = c.in.find("\r\n\r\n");
                    // The head can arrive in pieces; what has come so far stays in the buffer
                    // until the blank line is there.
                    if (head == std::string::npos)
                        continue;
                    const size_t at = c.in.find("Content-Length: ");
                    // A match beyond the end of the head would be text of the body and not the
                    // header.
                    if (at == std::string::npos || at > head) {
                        ++errors[size_t(t)];
                        continue;
                    }
                    // 16 is the length of the searched name with its colon and blank; strtoul
                    // stops at the line end after the digits.
                    const size_t length = std::strtoul(c.in.c_str() + at + 16, nullptr, 10);
                    // The 4 is the blank line after the head. With head at 150 and a length of
                    // 300, the reply is whole at 454 bytes.
                    if (c.in.size() < head + 4 + length)
                        continue;
                    // The first 12 characters are the protocol and the status. A call can also
                    // fail inside a reply with status 200, so the body is searched for an error
                    // member as well.
                    if (c.in.compare(0, 12, "HTTP/1.1 200") != 0 ||
                        c.in.find("\"error\"", head) != std::string::npos)
                        ++errors[size_t(t)];
                    // Only a completed reply gives a sample. Calls still in flight at the deadline
                    // are left out of the count and of the latencies.
                    mine.push_back(std::chrono::duration<float, std::micro>(Clock::now() - c.sent)
                                       .count());
                    send(c);
                }
            }
            ::close(ep);
        });
    }
    const double cpuBefore = harness::processCpuSeconds(server.processId());
    const auto started = Clock::now();
    // The threads send their first requests after this flag, so the clock and the CPU reading
    // above are taken before the load begins.
    go = true;
    for (auto& t : threads)
        t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = harness::processCpuSeconds(server.processId()) - cpuBefore;
    for (auto& c : conns)
        ::close(c.fd);
    std::vector<float> all;
    long errs = 0;
    for (int t = 0; t < threadCount; ++t) {
        all.insert(all.end(), latencies[size_t(t)].begin(), latencies[size_t(t)].end());
        errs += errors[size_t(t)];
    }
    std::sort(all.begin(), all.end());
    const auto pct = [&](double p) {
        return all.empty() ? 0.0 : double(all[size_t(p * double(all.size() - 1))]) / 1000.0;
    };
    std::printf("%4d connections on %d threads (epoll): %8.0f calls/s  p50 %7.2f ms  p99 %7.2f ms"
                "  max %7.1f ms  errors %ld  server CPU %.1f us/call\n",
                n, threadCount, double(all.size()) / wall, pct(0.5), pct(0.99), pct(1.0), errs,
                all.empty() ? 0.0 : cpu / double(all.size()) * 1e6);
}

// Opens up to n connections that send nothing, then signs in on one more and times calls while the
// others stay open. It shows what an idle connection costs in memory and whether it slows down the
// active one.
void idleConnections(const Server& server, int n)
{
    // The client end of each connection takes a descriptor in this process too, and the usual
    // limit is far below 10,000.
    appserver::raiseOpenFileLimit();
    const double before = server.rssMiB();
    std::vector<int> fds;
    const auto started = Clock::now();
    for (int i = 0; i < n; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(server.port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The first failure ends the opening. The figures below then hold for the connections that
        // were opened, whose number is printed.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            std::printf("idle connection %d failed\n", i);
            if (fd >= 0)
                ::close(fd);
            break;
        }
        fds.push_back(fd);
    }
    const double opening = std::chrono::duration<double>(Clock::now() - started).count();
    // connect() returns once the kernel has set up the connection, which may be before the server
    // has accepted it; the pause gives the server time to take in the rest before it is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto c = signedIn(server.port());
    double worst = 0;
    for (int i = 0; i < 20; ++i) {
        rtl::VariantList args = callArgs();
        const auto t = Clock::now();
        c->call(QStringLiteral("TestEcho"), args);
        // The slowest of 20 calls is kept, not the average, so a single stall is visible.
        worst = std::max(worst,
                         std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    std::printf("%zu idle connections (opened in %.2f s): slowest signed-in call %.2f ms, "
                "server RSS %.0f MiB (%.0f MiB before)\n",
                fds.size(), opening, worst, server.rssMiB(), before);
    // Closed only after the printing, so that the second memory figure is read while the
    // connections are still open.
    for (int fd : fds)
        ::close(fd);
}

// What one wrk run printed (the script's WRK line).
struct WrkFigures {
    // Stays false until the script's line has been found and read; the zeros beside it then mean
    // that nothing was measured.
    bool ok = false;
    double callsPerSecond = 0, p50Ms = 0, p99Ms = 0, maxMs = 0;
    long long requests = 0, errors = 0;
};

// Drives wrk and nginx through files in a temporary directory, which is also passed to the script.
// prepare() must come first, because it writes the request files and takes the reply that
// startNginx() puts into its configuration. signIn() must come before against() for the same
// number of connections, since the measured runs use the tokens it left behind.
class WrkLoad {
public:
    WrkLoad(QString wrk, QString nginx) : wrk_(std::move(wrk)), nginx_(std::move(nginx)) {}

    // The request bodies the script sends and the reply nginx answers with, taken from the
    // server: the reply of a real signed-in call, so that both send the same bytes.
    bool prepare(int port)
    {
        if (!dir_.isValid())
            return false;
        const std::string classId = protocol::kClassicServer.classId;
        const std::string progId = protocol::kClassicServer.progId;
        write("connect.json",
              protocol::dump(protocol::makeRequest(protocol::kConnect,
                                                   {{"classId", classId}, {"progId", progId}}, 1)));
        const rtl::VariantList login{harness::loginArray(QStringLiteral("ANA"),
                                                         harness::kAnaPassword, 1,
                                                         harness::kProgram),
                                     rtl::Variant::createArray(0, -1), rtl::Variant(QString())};
        // The files are templates: @TOKEN@ and @ID@ stand where each request gets its own values.
        // prepare() fills them in itself below for its two requests.
        write("login.json", withId(protocol::makeRequest(protocol::kCall,
                                                         {{"token", "@TOKEN@"},
                                                          {"method", "ProgramLogin"},
                                                          {"args", protocol::toJson(login)}},
                                                         kIdMark)));
        write("call.json", withId(protocol::makeRequest(protocol::kCall,
                                                        {{"token", "@TOKEN@"},
                                                         {"method", "TestEcho"},
                                                         {"args", protocol::toJson(callArgs())}},
                                                        kIdMark)));
        // A real reply for nginx to send.
        const std::string call = read("call.json");
        protocol::Endpoint e;
        e.port = port;
        protocol::HttpClient http(e);
        // The token, the sign-in and the sample call go through the same HTTP client, in this
        // order, because the call needs an instance that is signed in.
        const std::string token = connectToken(http);
        std::string body = read("login.json");
        replace(body, "@TOKEN@", token);
        replace(body, "@ID@", "1");
        if (http.post(protocol::kPath, body, protocol::kContentType).status != 200)
            return false;
        body = call;
        replace(body, "@TOKEN@", token);
        replace(body, "@ID@", "1");
        const auto reply = http.post(protocol::kPath, body, protocol::kContentType);
        // Copied into the object because the view ends with the local reply, while nginx is
        // configured later.
        reply_ = std::string(reply.body.view());
        // An error reply is refused, since nginx would then answer with a text of another size
        // than the server's and the comparison would mean nothing.
        return reply.status == 200 && reply_.find("\"error\"") == std::string::npos;
    }

    // Each connection signs its own instance in through the script (and calls for the rest of
    // a short run, a warm-up); the tokens are kept for the measured runs.
    void signIn(int port, int connections)
    {
        // Tokens of an earlier round belong to another number of connections, 32 before 500, and
        // must not mix with the new ones.
        QFile::remove(dir_.filePath(QStringLiteral("tokens")));
        run(port, connections, wrkThreads(connections), 2.0, "signin");
    }

    // Calls per second and latency of the signed-in instances' calls.
    WrkFigures against(int port, int connections, double seconds)
    {
        return run(port, connections, wrkThreads(connections), seconds, "calls");
    }

    // nginx on a free loopback port answering the server's reply; 0 when it did not start.
    int startNginx(int workers)
    {
        // Taken anew for each start, so that a fixed port already in use on the machine cannot get
        // in the way.
        const int port = freePort();
        const QString d = dir_.path();
        QString text = QString::fromStdString(reply_);
        // Backslashes come first. In the other order, the one added before a quote would itself be
        // doubled and the quote would end nginx's string early.
        text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
        text.replace(QLatin1String("'"), QLatin1String("\\'"));
        // The temporary paths lie in the private directory, so that nginx needs no rights on its
        // system directories. The high request limit keeps it from closing connections during a
        // run. The reply is put in last, because a percent sign with a digit inside it would
        // otherwise be taken as a place for a later arg().
        const QString conf =
            QStringLiteral("worker_processes %1;\n"
                           "pid %2/nginx.pid;\n"
                           "error_log %2/error.log;\n"
                           "events { worker_connections 8192; }\n"
                           "http {\n"
                           "  access_log off;\n"
                           "  keepalive_requests 100000000;\n"
                           "  keepalive_timeout 300s;\n"
                           "  client_body_temp_path %2/body;\n"
                           "  proxy_temp_path %2/proxy;\n"
                           "  fastcgi_temp_path %2/fastcgi;\n"
                           "  uwsgi_temp_path %2/uwsgi;\n"
                           "  scgi_temp_path %2/scgi;\n"
                           "  server {\n"
                           "    listen 127.0.0.1:%3;\n"
                           "    location / { default_type application/json; return 200 '%4'; }\n"
                           "  }\n"
                           "}\n")
                .arg(workers)
                .arg(d)
                .arg(port)
                .arg(text);
        write("nginx.conf", conf.toStdString());
        nginx_process_.setProcessChannelMode(QProcess::MergedChannels);
        // With the daemon mode off, nginx stays the direct child of this process, which the state
        // check below and stopNginx() rely on.
        nginx_process_.start(nginx_, {QStringLiteral("-p"), d, QStringLiteral("-c"),
                                      dir_.filePath(QStringLiteral("nginx.conf")),
                                      QStringLiteral("-g"), QStringLiteral("daemon off;")});
        if (!nginx_process_.waitForStarted(5000))
            return 0;
        // Tries for about 5 s, 100 times with 50 ms between, and gives up earlier when the process
        // has ended, as it does on a bad configuration.
        for (int i = 0; i < 100 && nginx_process_.state() == QProcess::Running; ++i) {
            if (accepts(port))
                return port;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        nginx_process_.waitForFinished(100);
        std::fprintf(stderr, "nginx: %s%s\n%s\n", nginx_process_.readAll().constData(),
                     read("error.log").c_str(), read("nginx.conf").c_str());
        return 0;
    }

    void stopNginx()
    {
        if (nginx_process_.state() == QProcess::NotRunning)
            return;
        // Asks it to end first and kills it only after 5 s. The last wait collects the process in
        // either case.
        nginx_process_.terminate();
        if (!nginx_process_.waitForFinished(5000))
            nginx_process_.kill();
        nginx_process_.waitForFinished(2000);
    }

    // The body runs before the members are destroyed, so nginx has been stopped before its
    // directory is removed, also when the comparison ends early.
    ~WrkLoad() { stopNginx(); }

    size_t replyBytes() const { return reply_.size(); }

private:
    static constexpr qint64 kIdMark = 987654321; // where the script puts each request's id

    static int wrkThreads(int connections)
    {
        // Four threads only when the connections divide evenly among them, as 32 gives 8 each and
        // 500 gives 125; otherwise, say for 30, a single thread holds them all.
        return connections >= 4 && connections % 4 == 0 ? 4 : 1;
    }

    static std::string withId(const nlohmann::json& request)
    {
        std::string text = protocol::dump(request);
        // The id is a number in the JSON, so a recognisable number is written first and then
        // swapped for the mark; a string in its place would have left quotes around the mark.
        replace(text, std::to_string(kIdMark), "@ID@");
        return text;
    }

    static void replace(std::string& text, const std::string& what, const std::string& with)
    {
        // Replaces the first match only and leaves a text without one as it is.
        const size_t at = text.find(what);
        if (at != std::string::npos)
            text.replace(at, what.size(), with);
    }

    static std::string connectToken(protocol::HttpClient& http)
    {
        const std::string body =
            protocol::dump(protocol::makeRequest(protocol::kConnect,
                                                 {{"classId", protocol::kClassicServer.classId},
                                                  {"progId", protocol::kClassicServer.progId}},
                                                 1));
        const auto reply = http.post(protocol::kPath, body, protocol::kContentType);
        const auto tree = nlohmann::json::parse(reply.body.view(), nullptr, false);
        if (tree.is_discarded() || !tree.contains("result"))
            throw std::runtime_error("connect failed");
        return tree["result"]["token"].get<std::string>();
    }

    static int freePort()
    {
        // The port is left at 0, so the kernel picks a free one at bind, and getsockname reads it
        // back in network byte order.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }

    static bool accepts(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        ::close(fd);
        return ok;
    }

    void write(const char* name, const std::string& text)
    {
        QFile f(dir_.filePath(QLatin1String(name)));
        // A file that cannot be opened is passed over silently; read() likewise gives an empty
        // text for one that is missing.
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(text.data(), qint64(text.size()));
    }

    std::string read(const char* name) const
    {
        QFile f(dir_.filePath(QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    // Runs wrk once and reads its figures from the script's line. What follows the double dash
    // goes to the script: the mode, the directory with the templates and the tokens, and the two
    // counts.
    WrkFigures run(int port, int connections, int threads, double seconds, const char* mode)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        const QString script = QStringLiteral(CBP_SOURCE_DIR "/bench/wrk/signed_in_calls.lua");
        p.start(wrk_,
                {QStringLiteral("-t%1").arg(threads), QStringLiteral("-c%1").arg(connections),
                 QStringLiteral("-d%1s").arg(std::max(1, int(seconds + 0.5))),
                 QStringLiteral("--timeout"), QStringLiteral("30s"), QStringLiteral("-s"), script,
                 QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(protocol::kPath),
                 QStringLiteral("--"), QLatin1String(mode), dir_.path(),
                 QString::number(connections), QString::number(threads)});
        WrkFigures f;
        // Allows a minute beyond the run itself for starting and for slow last replies. A process
        // that takes longer is killed, and the figures come back with ok still false.
        if (!p.waitForFinished(int(seconds * 1000) + 60000)) {
            p.kill();
            p.waitForFinished();
            return f;
        }
        const QString out = QString::fromUtf8(p.readAll());
        static const QRegularExpression line(
            QStringLiteral("WRK requests=(\\d+) duration_us=(\\d+) p50_us=(\\d+) p99_us=(\\d+) "
                           "max_us=(\\d+) socket_errors=(\\d+) status_errors=(\\d+) "
                           "app_errors=(\\d+)"));
        const auto m = line.match(out);
        // Without the line wrk failed or the script stopped; its output goes to stderr, so that
        // the reason is not lost.
        if (!m.hasMatch()) {
            std::fprintf(stderr, "wrk: %s\n", qPrintable(out));
            return f;
        }
        f.ok = true;
        f.requests = m.captured(1).toLongLong();
        // The time that wrk measured is used, not the one asked for: 600,000 requests in 5,000,000
        // us are 120,000 calls per second.
        f.callsPerSecond = double(f.requests) / (m.captured(2).toDouble() / 1e6);
        f.p50Ms = m.captured(3).toDouble() / 1000;
        f.p99Ms = m.captured(4).toDouble() / 1000;
        f.maxMs = m.captured(5).toDouble() / 1000;
        // Socket failures, bad statuses and errors inside replies are added up into one number.
        f.errors = m.captured(6).toLongLong() + m.captured(7).toLongLong() +
                   m.captured(8).toLongLong();
        return f;
    }

    QString wrk_;
    QString nginx_;
    QTemporaryDir dir_;
    QProcess nginx_process_;
    std::string reply_;
};

void printWrk(const char* who, int connections, const WrkFigures& f)
{
    if (!f.ok) {
        std::printf("wrk %-6s %4d connections: no figures\n", who, connections);
        return;
    }
    std::printf("wrk %-6s %4d connections: %8.0f calls/s  p50 %6.2f ms  p99 %6.2f ms  max %7.1f ms"
                "  errors %lld\n",
                who, connections, f.callsPerSecond, f.p50Ms, f.p99Ms, f.maxMs, f.errors);
}

void wrkComparison(const Server& server, double seconds)
{
    const QString wrk = QStandardPaths::findExecutable(QStringLiteral("wrk"));
    // Given a list of directories, findExecutable searches these instead of PATH; the system
    // directories are often missing from an ordinary user's PATH.
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                                         {QStringLiteral("/usr/sbin"),
                                                          QStringLiteral("/sbin")});
    if (wrk.isEmpty() || nginx.isEmpty()) {
        std::printf("wrk comparison left out: wrk and nginx are needed "
                    "(scripts/install-deps.sh --bench)\n");
        return;
    }
    WrkLoad load(wrk, nginx);
    if (!load.prepare(server.port())) {
        std::printf("wrk comparison left out: the server's reply could not be taken\n");
        return;
    }
    const int nginxPort = load.startNginx(int(std::thread::hardware_concurrency()));
    if (!nginxPort) {
        std::printf("wrk comparison left out: nginx did not start\n");
        return;
    }
    std::printf("wrk against the server and nginx (static reply of %zu bytes)\n",
                load.replyBytes());
    for (int n : {32, 500}) {
        // Only the server needs signed-in instances, but the runs against nginx use the same
        // script, mode and tokens, so both sides receive the same kind of request.
        load.signIn(server.port(), n);
        // Two rounds each, alternating; the better of each side counts.
        WrkFigures ours, ref;
        // Taking turns spreads a slow spell of the machine over both sides instead of letting it
        // fall on one of them.
        for (int round = 0; round < 2; ++round) {
            const WrkFigures a = load.against(server.port(), n, seconds);
            const WrkFigures b = load.against(nginxPort, n, seconds);
            printWrk("server", n, a);
            printWrk("nginx", n, b);
            // The best rate starts at 0, so the first usable round is taken. The whole record is
            // kept, so the p99 printed below belongs to the fastest round and is not the lower of
            // the two.
            if (a.ok && a.callsPerSecond > ours.callsPerSecond)
                ours = a;
            if (b.ok && b.callsPerSecond > ref.callsPerSecond)
                ref = b;
        }
        // Needs a usable round from each side and a rate above 0 to divide by. With 90,000 calls
        // per second against 120,000 the ratio is 0.75.
        if (ours.ok && ref.ok && ref.callsPerSecond > 0)
            std::printf("ratio server/nginx calls per second at %d connections = %.2f, best "
                        "rounds (target >= 0.6 at 500, p99 under 20 ms: %.2f ms)\n",
                        n, ours.callsPerSecond / ref.callsPerSecond, ours.p99Ms);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured
    // sodium_init returns 1 when the library is already set up, so only a negative value is a
    // failure.
    if (sodium_init() < 0)
        return 1;
    const double seconds = qEnvironmentVariableIsSet("CBP_BENCH_SECONDS")
                               ? qEnvironmentVariable("CBP_BENCH_SECONDS").toDouble()
                               : 3.0;
    try {
        {
            // The block ends this server before the idle run starts its own, so that the memory
            // left over from the load runs does not count in the figure before the idle
            // connections.
            Server server;
            if (server.port() <= 0)
                return 1;
            const QString wrk = qEnvironmentVariable("CBP_BENCH_WRK");
            if (wrk != QLatin1String("only")) {
                for (int n : {1, 64, 500})
                    clients(server, n, seconds);
                for (int n : {32, 500})
                    multiplexed(server, n, seconds);
            }
            // The wrk runs last at least 5 s each, even when a shorter time was asked for.
            if (wrk != QLatin1String("0"))
                wrkComparison(server, std::max(seconds, 5.0));
            if (wrk == QLatin1String("only"))
                return 0;
        }
        Server server;
        idleConnections(server, 10000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
