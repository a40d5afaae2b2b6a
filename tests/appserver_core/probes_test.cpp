// Health, readiness and metrics over loopback: what each path answers before any sign-in, that
// the counts follow real calls and show nothing private, readiness following the database and
// the drain, and the listener of their own.
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "appserver/core/database.h"
#include "appserver/core/registry.h"
#include "appserver/core/server.h"
#include "server_fixture.h"
#include "tests/support/http_post.h"

namespace {

// Each call makes a Connection of its own, so no request depends on what an earlier one left
// behind. The keep-alive check below holds on to one Connection instead.
testhttp::Reply get(int port, const std::string& path, const std::string& method = "GET")
{
    testhttp::Connection c(port);
    return c.request(path, method);
}

// Every sample of a scrape by its name and labels as written ("name{a=\"x\"}").
std::map<std::string, double> scrape(int port)
{
    // The status is not looked at here: a reply whose lines do not end in a number makes std::stod
    // throw, which fails the calling test.
    const testhttp::Reply r = get(port, "/metrics");
    std::map<std::string, double> out;
    size_t at = 0;
    while (at < r.body.size()) {
        // On a last line without a line end, end is npos; substr then cuts the count to what is
        // left, and at is set to the body's size so that the loop stops.
        const size_t end = r.body.find('\n', at);
        const std::string line = r.body.substr(at, end - at);
        at = end == std::string::npos ? r.body.size() : end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        // Split at the last space, since a label value may hold spaces itself: name{a="x y"} 5
        // gives the key name{a="x y"} and the value 5.
        const size_t space = line.rfind(' ');
        out[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return out;
}

// A series missing from a scrape counts as 0, because a labelled one may first appear with its
// first call: absent before and 5 after gives 5. A misspelt key therefore gives 0 as well, so an
// expected 0 proves little through this function.
double delta(const std::map<std::string, double>& before,
             const std::map<std::string, double>& after, const std::string& key)
{
    const auto a = after.find(key);
    const auto b = before.find(key);
    return (a == after.end() ? 0 : a->second) - (b == before.end() ? 0 : b->second);
}

// The table separates a known path asked with the wrong method (405) from an unknown path (404). A
// query string does not change the path, but a trailing slash does.
TEST(Probes, AnswerBeforeSignInAndOnlyToGet)
{
    testsrv::TestServer server;
    struct Row {
        const char* method;
        const char* path;
        int status;
        const char* contentType;
        const char* body; // contained in the reply
    };
    const Row rows[] = {
        {"GET", "/healthz", 200, "text/plain; charset=utf-8", "ok\n"},
        {"GET", "/readyz", 200, "text/plain; charset=utf-8", "ready\n"},
        {"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8",
         "# TYPE nbpdecom_calls_total counter\n"},
        {"GET", "/metrics?name[]=x", 200, "text/plain; version=0.0.4; charset=utf-8",
         "# TYPE nbpdecom_connections_open gauge\n"},
        {"HEAD", "/metrics", 405, "text/plain; charset=utf-8", ""},
        {"POST", "/healthz", 405, "text/plain; charset=utf-8", ""},
        {"GET", "/rpc", 405, "text/plain; charset=utf-8", ""},
        {"GET", "/metrics/", 404, "text/plain; charset=utf-8", ""},
        {"GET", "/health", 404, "text/plain; charset=utf-8", ""},
    };
    for (const Row& row : rows) {
        const testhttp::Reply r = get(server.port(), row.path, row.method);
        EXPECT_EQ(row.status, r.status) << row.method << " " << row.path;
        EXPECT_EQ(row.contentType, r.contentType) << row.method << " " << row.path;
        // An empty expected body is found at position 0 of any text, so for the refused rows only
        // the status and content type are really checked.
        EXPECT_NE(std::string::npos, r.body.find(row.body)) << row.path << ": " << r.body;
    }
    // A prober keeps its connection: the probes answer on it one after the other.
    testhttp::Connection c(server.port());
    for (int i = 0; i < 3; ++i) {
        const testhttp::Reply r = c.request("/healthz");
        EXPECT_EQ(200, r.status);
        EXPECT_TRUE(r.keepAlive);
    }
}

// Scrapes before and after a known set of calls and compares the differences, so what was counted
// earlier does not matter. The calls are two sign-ins, one of them refused, five echoes and one
// echo without sign-in.
TEST(Probes, MetricsFollowTheCallsAndShowNothingPrivate)
{
    testsrv::TestServer server;
    const auto before = scrape(server.port());
    // ana, other and unsigned_ live to the end of the test; the checks on open connections and
    // instances below count on all three still being there.
    auto ana = server.connection();
    rtl::Variant out;
    QString text;
    ASSERT_EQ(0, testsrv::programLogin(*ana, testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                       out, text));
    for (int i = 0; i < 5; ++i) {
        rtl::Variant v(i);
        ASSERT_EQ(i, ana->appServer().call(QStringLiteral("TestEcho"), v).toInt());
    }
    // A wrong password, and a call before sign-in to a method that exists.
    auto other = server.connection();
    // The refusal comes back as the result 1, not as an exception, which is why this call is also
    // expected under status "ok" below.
    EXPECT_EQ(1, testsrv::programLogin(*other, testsrv::loginArray("BETO", "mal", 2), out, text));
    auto unsigned_ = server.connection();
    unsigned_->open();
    rtl::Variant v(1);
    EXPECT_THROW(unsigned_->appServer().call(QStringLiteral("TestEcho"), v), rtl::Exception);

    // The raw text is kept for the search for private values at the end; the numbers come from a
    // second request made right after it.
    const testhttp::Reply reply = get(server.port(), "/metrics");
    const auto after = scrape(server.port());
    // Left without the closing brace so that a status or le label can be added to it.
    const std::string echo = R"(method="call",name="TestEcho")";
    EXPECT_EQ(5, delta(before, after, "nbpdecom_calls_total{" + echo + R"(,status="ok"})"));
    // A refused sign-in is answered too: its result says so.
    EXPECT_EQ(2, delta(before, after,
                       R"(nbpdecom_calls_total{method="call",name="ProgramLogin",status="ok"})"));
    EXPECT_EQ(1,
              delta(before, after, R"(nbpdecom_signin_failures_total{reason="bad_credentials"})"));
    // Refused before sign-in: counted without the name, which would tell that it exists.
    EXPECT_EQ(1, delta(before, after,
                       R"(nbpdecom_calls_total{method="call",status="not_signed_in"})"));
    // Looks for the series itself rather than its growth: delta would give 0 for one that is
    // present but unchanged, and its mere presence would show the name.
    EXPECT_EQ(0, after.count("nbpdecom_calls_total{" + echo + R"(,status="not_signed_in"})"));
    EXPECT_GE(delta(before, after, R"(nbpdecom_calls_total{method="connect",status="ok"})"), 3);

    // The histogram: cumulative buckets ending at the count, which is every answered call.
    const std::string bucket = "nbpdecom_call_duration_seconds_bucket{" + echo + ",le=\"";
    double previous = 0;
    for (double bound : appserver::CallSeries::kBounds) {
        // The stream writes a bound in its shortest usual form, 0.5 as "0.5", where std::to_string
        // would give "0.500000" and the key would not be found.
        std::ostringstream le;
        le << bound;
        const auto it = after.find(bucket + le.str() + "\"}");
        ASSERT_NE(after.end(), it) << le.str();
        // Each bucket also holds the calls of the smaller ones, so going up through the bounds the
        // values may stay equal but not fall.
        EXPECT_GE(it->second, previous);
        previous = it->second;
    }
    const double count = after.at("nbpdecom_call_duration_seconds_count{" + echo + "}");
    EXPECT_EQ(count, after.at(bucket + "+Inf\"}"));
    // The series may be absent from the first scrape, and at() throws on a missing key, hence the
    // count() first.
    EXPECT_EQ(5, count - (before.count("nbpdecom_call_duration_seconds_count{" + echo + "}")
                              ? before.at("nbpdecom_call_duration_seconds_count{" + echo + "}")
                              : 0));
    EXPECT_GT(after.at("nbpdecom_call_duration_seconds_sum{" + echo + "}"), 0);
    EXPECT_GE(after.at("nbpdecom_connections_open"), 3);
    EXPECT_GE(after.at("nbpdecom_instances"), 3);
    EXPECT_EQ(512, after.at("nbpdecom_connection_cap_per_address"));

    // Nothing of the users, their sessions or their companies.
    for (const std::string& secret :
         {std::string("ANA"), std::string("BETO"), testsrv::kAnaPassword.toStdString(),
          std::string("mal\""), std::string("empresa")})
        EXPECT_EQ(std::string::npos, reply.body.find(secret)) << secret;
    // regex_search matches anywhere in the text, so a run of 32 lowercase hex digits is also found
    // inside a longer one.
    EXPECT_FALSE(std::regex_search(reply.body, std::regex("[0-9a-f]{32}")));
}

// The steps share one server and run in order. Each cause of a 503 is undone before the next is
// tried, so each body can be tied to a single cause.
TEST(Probes, ReadinessFollowsTheDatabaseAndTheDrain)
{
    appserver::ServerOptions o = testsrv::TestServer::defaultOptions();
    // With no reuse time, the answer from one step cannot be given again in the next, and the
    // steps can follow each other without waiting.
    o.readinessReuse = std::chrono::milliseconds(0);
    testsrv::TestServer server(QString(), o);
    // A failed ASSERT_TRUE leaves only this lambda, not the test; the step then goes on to its own
    // checks.
    const auto rename = [&](const char* from, const char* to) {
        QSqlQuery q(server.database().threadConnection());
        ASSERT_TRUE(q.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2")
                               .arg(QLatin1String(from), QLatin1String(to))));
    };
    struct Step {
        const char* name;
        std::function<void()> action;
        int ready;
        const char* body;
    };
    const Step steps[] = {
        {"serving", [] {}, 200, "ready\n"},
        {"schema gone", [&] { rename("GN_PROGR", "GN_PROGR_OLD"); }, 503, "database unreachable\n"},
        {"schema back", [&] { rename("GN_PROGR_OLD", "GN_PROGR"); }, 200, "ready\n"},
        {"draining", [&] { server.server().setDraining(true); }, 503, "draining\n"},
        {"drain called off", [&] { server.server().setDraining(false); }, 200, "ready\n"},
    };
    for (const Step& step : steps) {
        step.action();
        const testhttp::Reply r = get(server.port(), "/readyz");
        EXPECT_EQ(step.ready, r.status) << step.name;
        EXPECT_EQ(step.body, r.body) << step.name;
        // Alive whatever the readiness.
        EXPECT_EQ(200, get(server.port(), "/healthz").status) << step.name;
        // operator[] gives 0 for a missing gauge, so it is the draining step, expecting 1, that
        // proves the gauge is written.
        EXPECT_EQ(server.server().draining() ? 1 : 0, scrape(server.port())["nbpdecom_draining"])
            << step.name;
    }
}

// Builds the server by hand, as it needs a database that fails to open. The server is declared
// last and so destroyed first, while the registry and database handed to it still exist.
TEST(Probes, ADatabaseThatCannotBeOpenedIsNotReadyAndCounted)
{
    QTemporaryDir dir;
    // A folder where the file should be: SQLite cannot open it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("nbpdecom.sqlite")));
    appserver::Database db(appserver::DatabaseUrl::parse(dir.filePath("nbpdecom.sqlite")));
    appserver::Registry registry;
    appserver::ServerOptions o = testsrv::TestServer::defaultOptions();
    appserver::Server server(o, registry, &db);
    server.start();
    // Taken after start(), so that errors counted while starting are left out and the growth comes
    // from the requests that follow.
    const auto before = scrape(server.port());
    const testhttp::Reply r = get(server.port(), "/readyz");
    EXPECT_EQ(503, r.status);
    EXPECT_EQ("database unreachable\n", r.body);
    const auto after = scrape(server.port());
    EXPECT_GE(delta(before, after, R"(nbpdecom_database_errors_total{kind="connection"})"), 1);
    EXPECT_EQ(200, get(server.port(), "/healthz").status);
}

// With a metrics address set, each listener must refuse the other's paths: the probes give 404 on
// the main port, and /rpc gives 404 on the probes' port.
TEST(Probes, OnAListenerOfTheirOwn)
{
    appserver::ServerOptions o = testsrv::TestServer::defaultOptions();
    o.metricsAddress = "127.0.0.1";
    testsrv::TestServer server(QString(), o);
    // The port is asked of the running server, since the options set only the address. It must
    // differ from the main one, or the table below would contradict itself.
    const int probes = server.server().metricsPort();
    ASSERT_GT(probes, 0);
    ASSERT_NE(server.port(), probes);
    struct Row {
        int port;
        const char* method;
        const char* path;
        int status;
    };
    const Row rows[] = {
        {probes, "GET", "/healthz", 200},        {probes, "GET", "/readyz", 200},
        {probes, "GET", "/metrics", 200},        {probes, "POST", "/rpc", 404},
        {server.port(), "GET", "/metrics", 404}, {server.port(), "GET", "/healthz", 404},
        {server.port(), "GET", "/readyz", 404},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.status, get(row.port, row.path, row.method).status)
            << row.port << " " << row.method << " " << row.path;
    // The main listener still serves the protocol.
    auto c = server.connection();
    rtl::Variant out;
    QString text;
    EXPECT_EQ(0, testsrv::programLogin(*c, testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                       out, text));
}

} // namespace
