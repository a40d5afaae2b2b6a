// Servers sharing one PostgreSQL answer each other's instances: connect on one, sign in on
// another, call a third; close and expiry reach every server; a bridge stays with its server.
// Behind a trusted proxy the client's address counts for the quota, the throttle and the log.
#include <thread>

#include <QSqlQuery>

#include <gtest/gtest.h>

#include "appserver/core/database.h"
#include "protocol/messages.h"
#include "protocol/variant_json.h"
#include "rtl/errors.h"
#include "tests/support/harness/proxy_stack.h"
#include "tests/support/harness/server_data.h"
#include "tests/support/harness/server_process.h"
#include "tests/support/harness/signin.h"
#include "tests/support/http_post.h"
#include "tests/support/testenv.h"

using nlohmann::json;

namespace {

json rpc(int port, std::string_view method, json params,
         const std::vector<std::string>& headers = {}, const char* source = nullptr)
{
    static qint64 id = 0;
    testhttp::Connection c(port, source);
    const testhttp::Reply r = c.post(protocol::makeRequest(method, std::move(params), ++id).dump(),
                                     headers);
    return json::parse(r.body, nullptr, false);
}

std::string connectOn(int port, bool bridge = false, const std::vector<std::string>& headers = {},
                      const char* source = nullptr)
{
    const auto& c = bridge ? protocol::kBridgeServer : protocol::kClassicServer;
    const json r = rpc(port, protocol::kConnect, json{{"classId", c.classId}, {"progId", c.progId}},
                       headers, source);
    return r.contains("result") ? r["result"]["token"].get<std::string>() : std::string();
}

// The JSON-RPC error code of a reply, 0 when it has none.
int errorOf(const json& r)
{
    return r.contains("error") ? r["error"]["code"].get<int>() : 0;
}

json login(int port, const std::string& token, const QString& password,
           const std::vector<std::string>& headers = {})
{
    const rtl::VariantList args{harness::loginArray(QStringLiteral("ANA"), password, 1,
                                                    harness::kProgram),
                                rtl::Variant::createArray(0, -1), rtl::Variant(QString())};
    return rpc(port, protocol::kCall,
               json{{"token", token}, {"method", "ProgramLogin"}, {"args", protocol::toJson(args)}},
               headers);
}

json call(int port, const std::string& token, const char* method, const rtl::VariantList& args)
{
    return rpc(port, protocol::kCall,
               json{{"token", token}, {"method", method}, {"args", protocol::toJson(args)}});
}

json progreso(int port, const std::string& token, int run, int company = 1)
{
    return call(port, token, "Progreso",
                {rtl::Variant::arrayOf({rtl::Variant(company), rtl::Variant(run)}), rtl::Variant(),
                 rtl::Variant(QString())});
}

class SharedSessions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!testenv::pgServer().available())
            return;
        data = new harness::ServerDatabase(true, QStringLiteral("sessions"));
        data->dropOnExit();
        harness::fillSignInData(appserver::Database(appserver::DatabaseUrl::parse(data->url())));
        // Through the pooler when it is installed, as in production.
        QString url = data->url();
        if (!harness::pgbouncerProgram().isEmpty()) {
            bouncer = new harness::Pgbouncer;
            url = bouncer->url(data->pgName());
        }
        for (int i = 0; i < 3; ++i)
            servers[i] = new harness::ServerProcess(url, {QStringLiteral("--login-delay-ms"),
                                                          QStringLiteral("0"),
                                                          QStringLiteral("--idle-timeout"),
                                                          QStringLiteral("4"),
                                                          QStringLiteral("--threads"),
                                                          QStringLiteral("2"),
                                                          QStringLiteral("--trusted-proxy"),
                                                          QStringLiteral("127.0.0.1"),
                                                          QStringLiteral("--quiet")});
    }
    static void TearDownTestSuite()
    {
        for (auto*& s : servers) {
            delete s;
            s = nullptr;
        }
        delete bouncer;
        bouncer = nullptr;
        delete data;
        data = nullptr;
    }
    void SetUp() override
    {
        if (!data)
            GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)";
        for (auto* s : servers)
            ASSERT_TRUE(s->running()) << s->errors().toStdString();
    }
    static int port(int i) { return servers[i]->port(); }
    static int rows(const QString& where)
    {
        const appserver::Database db(appserver::DatabaseUrl::parse(data->url()));
        QSqlQuery q(db.threadConnection());
        q.exec(QStringLiteral("SELECT COUNT(*) FROM GN_INSTA WHERE ") + where);
        return q.next() ? q.value(0).toInt() : -1;
    }

    static inline harness::ServerDatabase* data = nullptr;
    static inline harness::Pgbouncer* bouncer = nullptr;
    static inline harness::ServerProcess* servers[3] = {};
};

TEST_F(SharedSessions, AnyServerAnswersAnyCall)
{
    const std::string token = connectOn(port(0));
    ASSERT_FALSE(token.empty());
    const json in = login(port(1), token, harness::kAnaPassword);
    ASSERT_EQ(0, in["result"]["result"][1].get<int>()) << in.dump();
    const int run = in["result"]["args"][1][2][6][1].get<int>();
    ASSERT_GT(run, 0) << in.dump();
    // The run number, granted companies and user come with the instance to every server.
    for (int i : {2, 0, 1}) {
        const json p = progreso(port(i), token, run);
        EXPECT_EQ(0, p["result"]["result"][1].get<int>()) << i << p.dump();
        const json other = progreso(port(i), token, run + 100000);
        EXPECT_EQ(1, other["result"]["result"][1].get<int>()) << i << other.dump();
        const json company = progreso(port(i), token, run, 7); // not granted to ANA
        EXPECT_NE(company.dump().find("no tiene acceso a la empresa 7"), std::string::npos)
            << i << company.dump();
    }
    // Only a hash of the token is stored.
    EXPECT_EQ(rows(QStringLiteral("IND_FIRM = 'S'")), 1);
    EXPECT_EQ(rows(QStringLiteral("HAS_TOKE = '%1'").arg(QString::fromStdString(token))), 0);

    // A failed sign-in on one server leaves no identity on the others.
    const json bad = login(port(2), token, QStringLiteral("mal"));
    EXPECT_EQ(1, bad["result"]["result"][1].get<int>()) << bad.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    for (int i : {0, 1})
        EXPECT_EQ(protocol::kNotSignedIn, errorOf(progreso(port(i), token, run))) << i;

    // Closed on one server: refused on every one once the others' verified time passed.
    ASSERT_EQ(0, login(port(0), token, harness::kAnaPassword)["result"]["result"][1].get<int>());
    EXPECT_EQ(0, errorOf(progreso(port(1), token, run + 1)));
    EXPECT_TRUE(rpc(port(2), protocol::kClose, json{{"token", token}}).contains("result"));
    EXPECT_EQ(protocol::kBadToken, errorOf(progreso(port(2), token, run)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    for (int i : {0, 1})
        EXPECT_EQ(protocol::kBadToken, errorOf(progreso(port(i), token, run))) << i;
    EXPECT_EQ(protocol::kBadToken, errorOf(rpc(port(0), protocol::kClose, json{{"token", token}})));
}

TEST_F(SharedSessions, IdleInstancesEndOnEveryServer)
{
    const std::string token = connectOn(port(1));
    const json in = login(port(2), token, harness::kAnaPassword);
    ASSERT_EQ(0, in["result"]["result"][1].get<int>()) << in.dump();
    const int run = in["result"]["args"][1][2][6][1].get<int>();
    EXPECT_EQ(0, errorOf(progreso(port(0), token, run)));
    // Idle for longer than --idle-timeout 4 plus the sweep: gone from the database and from
    // every server, the one that last used it included.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    for (int i : {0, 1, 2})
        EXPECT_EQ(protocol::kBadToken, errorOf(progreso(port(i), token, run))) << i;
}

TEST_F(SharedSessions, ABridgeIsServedByItsOwnServerOnly)
{
    const std::string token = connectOn(port(0), true);
    ASSERT_FALSE(token.empty());
    const json elsewhere = login(port(1), token, harness::kAnaPassword);
    EXPECT_EQ(protocol::kBadToken, errorOf(elsewhere)) << elsewhere.dump();
    EXPECT_NE(elsewhere.dump().find("otro servidor"), std::string::npos) << elsewhere.dump();
    const json home = login(port(0), token, harness::kAnaPassword);
    EXPECT_EQ(0, home["result"]["result"][1].get<int>()) << home.dump();
}

// Failed sign-ins spread over the servers count on every one: past the address's rate (30 a
// minute) each server refuses that client at once, and only that client.
TEST_F(SharedSessions, FailedSignInsCountOnEveryServer)
{
    const std::vector<std::string> from{"X-Forwarded-For: 203.0.113.50"};
    for (int i = 0; i < 30; ++i) {
        const int p = port(i % 3);
        const json r = login(p, connectOn(p, false, from), QStringLiteral("mal"), from);
        ASSERT_EQ(r.dump().find("Demasiados intentos"), std::string::npos) << i << r.dump();
    }
    for (int i : {0, 1, 2}) {
        const json r = login(port(i), connectOn(port(i), false, from), QStringLiteral("mal"), from);
        EXPECT_NE(r.dump().find("Demasiados intentos"), std::string::npos) << i << r.dump();
    }
    const std::vector<std::string> other{"X-Forwarded-For: 203.0.113.51"};
    const json r = login(port(1), connectOn(port(1), false, other), harness::kAnaPassword, other);
    EXPECT_EQ(0, r["result"]["result"][1].get<int>()) << r.dump();
}

// Ten clients signing in through nginx round-robin, each making calls that land on all three
// servers.
TEST_F(SharedSessions, RoundRobinProxy)
{
    if (harness::nginxProgram().isEmpty())
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh)";
    harness::Nginx nginx({port(0), port(1), port(2)});
    std::vector<double> before;
    for (int i = 0; i < 3; ++i)
        before.push_back(harness::metric(port(i), QStringLiteral("nbpdecom_calls_total"),
                                         QStringLiteral("name=\"BuscarFechaServidor\"")));
    int signedIn = 0;
    for (int c = 0; c < 10; ++c) {
        try {
            auto conn = harness::signedIn(nginx.computerName(), QStringLiteral("ANA"),
                                          harness::kAnaPassword, 1, harness::kProgram);
            for (int k = 0; k < 6; ++k) {
                conn->call(QStringLiteral("BuscarFechaServidor"), QList<rtl::Variant*>());
            }
            ++signedIn;
        } catch (const rtl::Exception& e) {
            ADD_FAILURE() << e.message().toStdString();
        }
    }
    EXPECT_EQ(signedIn, 10);
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(harness::metric(port(i), QStringLiteral("nbpdecom_calls_total"),
                                  QStringLiteral("name=\"BuscarFechaServidor\"")),
                  before[size_t(i)])
            << i;
}

// From a trusted proxy X-Forwarded-For names the client: its address holds the instance
// quota, the failed sign-ins and the log line; from anyone else the header is ignored.
TEST(TrustedProxy, ForwardedClientCountsInsteadOfTheProxy)
{
    harness::ServerDatabase data(false, QStringLiteral("proxy.sqlite"));
    harness::fillSignInData(appserver::Database(appserver::DatabaseUrl::parse(data.url())));
    harness::ServerProcess server(data.url(),
                                  {QStringLiteral("--login-delay-ms"), QStringLiteral("0"),
                                   QStringLiteral("--trusted-proxy"),
                                   QStringLiteral("127.0.0.1,::1"),
                                   QStringLiteral("--max-instances"), QStringLiteral("1")});
    ASSERT_TRUE(server.running()) << server.errors().toStdString();
    const int p = server.port();
    const std::vector<std::string> fromA{"X-Forwarded-For: 198.51.100.9, 203.0.113.7"};
    const std::vector<std::string> fromB{"X-Forwarded-For: 203.0.113.8"};

    // The quota of signed-in instances is the client's, not the proxy's.
    const std::string a = connectOn(p, false, fromA);
    ASSERT_EQ(0, login(p, a, harness::kAnaPassword, fromA)["result"]["result"][1].get<int>());
    EXPECT_TRUE(connectOn(p, false, fromA).empty());
    EXPECT_FALSE(connectOn(p, false, fromB).empty());
    // An untrusted peer's header names nobody: 127.0.0.2 is counted as itself.
    EXPECT_FALSE(connectOn(p, false, fromA, "127.0.0.2").empty());

    // Failed sign-ins past the address's rate refuse that client at once, not the other.
    for (int i = 0; i < 31; ++i)
        login(p, connectOn(p, false, fromB), QStringLiteral("mal"), fromB);
    const json refused = login(p, connectOn(p, false, fromB), QStringLiteral("mal"), fromB);
    EXPECT_NE(refused.dump().find("Demasiados intentos"), std::string::npos) << refused.dump();
    const std::string c = connectOn(p, false, {"X-Forwarded-For: 203.0.113.10"});
    const json other = login(p, c, QStringLiteral("mal"), {"X-Forwarded-For: 203.0.113.10"});
    EXPECT_EQ(other.dump().find("Demasiados intentos"), std::string::npos) << other.dump();

    // Which address a header names: the rightmost that is not a trusted proxy; the proxy
    // itself when the header is missing or unreadable.
    struct Case {
        const char* header;
        const char* client;
    };
    for (const Case& k : {Case{"X-Forwarded-For: 203.0.113.11, 127.0.0.1", "203.0.113.11"},
                          Case{"X-Forwarded-For:  203.0.113.12 ", "203.0.113.12"},
                          Case{"X-Forwarded-For: 2001:db8::5", "2001:db8::5"},
                          Case{"X-Forwarded-For: 203.0.113.13, no-address", "127.0.0.1"}}) {
        EXPECT_FALSE(connectOn(p, false, {k.header}).empty()) << k.header;
        EXPECT_TRUE(server.errors().contains(QStringLiteral(" %1 connect").arg(k.client)))
            << k.header;
    }
    const QString log = server.errors();
    EXPECT_TRUE(log.contains(QStringLiteral("203.0.113.7 connect"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("127.0.0.2 connect"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("198.51.100.9"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("203.0.113.13"))) << log.toStdString();
}

} // namespace
