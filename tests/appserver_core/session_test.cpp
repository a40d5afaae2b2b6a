// Connecting by class, instance tokens (bad, closed, expired), calls refused before sign-in,
// dispatch errors raised as EOleError with the server's text, malformed requests, the bridge.
#include <thread>
#include <unistd.h>

#include <QTemporaryFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "protocol/client.h"
#include "protocol/messages.h"
#include "protocol/variant_json.h"
#include "server_fixture.h"
#include "tests/support/harness/server_process.h"
#include "tests/support/http_post.h"

namespace {

using nlohmann::json;
using rtl::Variant;

// Turns the outcome of f into one string to compare. A run without an error gives the marker text,
// so a test can expect success the same way it expects a message. An exception of another type is
// not caught here and fails the test.
QString oleErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const rtl::EOleError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// googletest builds a new fixture object for each test, so each one has its own server, and the
// instance counts it checks start from zero.
class Sessions : public ::testing::Test {
protected:
    // A failed ASSERT leaves only this helper, not the test that called it. The connection need
    // not be open: the login call opens it.
    void signIn(hostfw::SDCOMConnection& c)
    {
        Variant out;
        QString text;
        ASSERT_EQ(0, testsrv::programLogin(c, testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                           out, text))
            << text.toStdString();
    }
    // Posts a request without SDCOMConnection, so a test can send what that client would not and
    // see the whole reply. RPC errors also come with status 200, as they travel in the body. A
    // body that is not JSON gives a discarded value instead of an exception.
    json raw(const json& request)
    {
        const testhttp::Reply res = testhttp::post(server.port(), request.dump());
        EXPECT_EQ(200, res.status);
        return json::parse(res.body, nullptr, false);
    }
    testsrv::TestServer server;
};

TEST_F(Sessions, ConnectNeedsAServedClass)
{
    // Class id and program id must belong together. The fourth and fifth rows each hold a program
    // id that is served, but with a class id that does not go with it, and both are refused.
    const struct {
        const char* classId;
        const char* progId;
        bool ok;
    } rows[] = {
        {protocol::kClassicServer.classId, protocol::kClassicServer.progId, true},
        {"{153cb58c-d6e7-4a4c-91bf-5b8a5c80edd2}", "nbpdecom.nbpdecomdmr", true},
        {protocol::kBridgeServer.classId, protocol::kBridgeServer.progId, true},
        {"{00000000-0000-0000-0000-000000000000}", protocol::kClassicServer.progId, false},
        {protocol::kClassicServer.classId, protocol::kBridgeServer.progId, false},
        {"", "", false},
    };
    for (const auto& row : rows) {
        hostfw::SDCOMConnection c;
        c.setComputerName(server.computerName());
        c.setServerGUID(QString::fromLatin1(row.classId));
        c.setServerName(QString::fromLatin1(row.progId));
        if (row.ok) {
            EXPECT_NO_THROW(c.open()) << row.classId;
            EXPECT_TRUE(c.connected());
        } else {
            EXPECT_THROW(c.open(), rtl::EOleError) << row.classId;
            EXPECT_FALSE(c.connected());
        }
    }
    // The refusal quotes both identifiers as the client sent them, the class id first.
    hostfw::SDCOMConnection c;
    c.setComputerName(server.computerName());
    c.setServerGUID(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    c.setServerName(QStringLiteral("Otro.Servidor"));
    EXPECT_EQ(QStringLiteral("Clase no registrada en el servidor: "
                             "{11111111-2222-3333-4444-555555555555} (Otro.Servidor)"),
              oleErrorOf([&] { c.open(); }));
}

TEST_F(Sessions, OwnPairWinsOverThePlatformPair)
{
    auto c = server.connection();
    // An all-zero class id is refused in ConnectNeedsAServedClass, so this open can succeed only
    // if the pair set by the S setters is the one sent.
    c->setServerGUID(QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
    c->setSServerGUID(QLatin1String(protocol::kBridgeServer.classId));
    c->setSServerName(QLatin1String(protocol::kBridgeServer.progId));
    c->setSPublicKeyToken(QStringLiteral("0123456789abcdef"));
    EXPECT_NO_THROW(c->open());
}

TEST_F(Sessions, OnlySignInBeforeSigningIn)
{
    // The connection is not opened here; the first refused call opens it.
    auto c = server.connection();
    Variant a(1);
    const QString refused = QStringLiteral("No ha iniciado sesión en el servidor de aplicaciones");
    EXPECT_EQ(refused, oleErrorOf([&] { c->appServer().call(QStringLiteral("TestEcho"), a); }));
    // Provider requests go through another path than method calls and must give the same refusal.
    EXPECT_EQ(refused, oleErrorOf([&] { c->fetch(QStringLiteral("DtsPTest"), QString(), {}); }));
    // Before sign-in a name that exists and one that does not get the same answer, in any
    // letter case; only a signed-in instance learns that a method is unknown.
    for (const char* name : {"NoExiste", "TestSwap", "testecho", "TESTFAILS", ""}) {
        EXPECT_EQ(refused, oleErrorOf([&] { c->appServer().call(QLatin1String(name), a); }))
            << name;
        EXPECT_EQ(refused, oleErrorOf([&] { c->fetch(QLatin1String(name), QString(), {}); }))
            << name;
    }
    // A refusal does not end the instance, so the sign-in that follows uses the one already open.
    EXPECT_TRUE(c->connected());
    signIn(*c);
    EXPECT_EQ(1, c->appServer().call(QStringLiteral("TestEcho"), a).toInt());
    // The same name that was refused above now gets the answer for an unknown method, because the
    // instance is signed in.
    EXPECT_EQ(QStringLiteral("Método desconocido: NoExiste"),
              oleErrorOf([&] { c->appServer().call(QStringLiteral("NoExiste")); }));
}

TEST_F(Sessions, DispatchErrorsCarryTheServerText)
{
    auto c = server.connection();
    signIn(*c);
    // TestFails throws an EDatabaseError on the server. The client sees an EOleError with the same
    // text and nothing added.
    EXPECT_EQ(QStringLiteral("Error de prueba: tabla bloqueada"),
              oleErrorOf([&] { c->appServer().call(QStringLiteral("TestFails")); }));
    EXPECT_EQ(QStringLiteral("Proveedor desconocido: DtsPNada"),
              oleErrorOf([&] { c->fetch(QStringLiteral("DtsPNada"), QString(), {}); }));
    // The instance survives an error.
    Variant a(5);
    EXPECT_EQ(5, c->appServer().call(QStringLiteral("TestEcho"), a).toInt());
}

TEST_F(Sessions, ClosedExpiredAndBadTokens)
{
    auto c = server.connection();
    signIn(*c);
    c->close();
    EXPECT_FALSE(c->connected());
    // The count is already zero when close returns, so the instance is ended on the server within
    // that call and not by a later expiry.
    EXPECT_EQ(0u, server.server().instances().size());

    // Reopening gives a new instance that must sign in again.
    Variant a(1);
    // This call opens a new instance by itself and is refused because nobody has signed in there.
    // The sign-in below then uses that instance, which is why the count is 1 and not 2.
    EXPECT_THROW(c->appServer().call(QStringLiteral("TestEcho"), a), rtl::EOleError);
    signIn(*c);
    EXPECT_EQ(1u, server.server().instances().size());
    // An idle limit of zero seconds expires each instance that has no call running. The result is
    // the number of instances ended, here the one of c.
    EXPECT_EQ(1, server.server().instances().expireIdle(std::chrono::seconds(0)));
    // The client still holds the old token and learns of the expiry only from the answer to its
    // next call.
    EXPECT_EQ(QStringLiteral("Instancia del servidor de aplicaciones no válida o caducada"),
              oleErrorOf([&] { c->appServer().call(QStringLiteral("TestEcho"), a); }));

    // An instance with a call running (a long run) does not expire under it.
    auto busy = server.connection();
    signIn(*busy);
    // The thread uses busy and a by reference, so it must be joined before they go out of scope. A
    // thread destroyed while still joinable would end the program.
    std::thread waiting([&] {
        Variant ms(600);
        EXPECT_EQ(600, busy->appServer().call(QStringLiteral("TestWait"), ms).toInt());
    });
    // The 200 ms let TestWait reach its worker. It sleeps 600 ms, so about 400 ms remain in which
    // expireIdle must find the call running.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0, server.server().instances().expireIdle(std::chrono::seconds(0)));
    waiting.join();
    // The instance is still signed in after the expiry attempt, so it was neither ended nor
    // replaced.
    EXPECT_EQ(1, busy->appServer().call(QStringLiteral("TestEcho"), a).toInt());

    // This token has the length of a real one, 64 characters, so it is refused because no instance
    // has it and not because of its size. The reply still carries the id 9.
    const json reply = raw(protocol::makeRequest(protocol::kCall,
                                                 json{{"token", std::string(64, 'a')},
                                                      {"method", "TestEcho"},
                                                      {"args", json::array()}},
                                                 9));
    EXPECT_EQ(protocol::kBadToken, reply["error"]["code"].get<int>());
    EXPECT_EQ(9, reply["id"].get<int>());
}

TEST_F(Sessions, MalformedRequestsAreJsonRpcErrors)
{
    // The connect request is sent by hand because the rows below need the token itself. With a
    // real token, the rows that carry one fail because of their arguments.
    const json connect = protocol::makeRequest(protocol::kConnect,
                                               json{{"classId", protocol::kClassicServer.classId},
                                                    {"progId", protocol::kClassicServer.progId}},
                                               1);
    const std::string token = raw(connect)["result"]["token"].get<std::string>();
    EXPECT_EQ(64u, token.size());

    // The rows go from the envelope inward: the shape of the request, the RPC method, its
    // parameters, then the encoding of a single argument. ProgramLogin is used for the last two
    // because it may be called before sign-in. An argument is a pair of tag and value, and i2 is a
    // smallint, which ends at 32767, so 40000 does not fit.
    const struct {
        const char* name;
        json request;
        int code;
    } rows[] = {
        {"not an object", json::array({1, 2}), protocol::kInvalidRequest},
        {"no version", json{{"method", "connect"}, {"id", 1}}, protocol::kInvalidRequest},
        {"unknown rpc method", protocol::makeRequest("borrar", json::object(), 2),
         protocol::kMethodNotFound},
        {"connect without ids", protocol::makeRequest(protocol::kConnect, json::object(), 3),
         protocol::kInvalidParams},
        {"bad variant tag",
         protocol::makeRequest(protocol::kCall,
                               json{{"token", token},
                                    {"method", "ProgramLogin"},
                                    {"args", json::array({json::array({"i9", 1})})}},
                               4),
         protocol::kInvalidParams},
        {"smallint out of range",
         protocol::makeRequest(protocol::kCall,
                               json{{"token", token},
                                    {"method", "ProgramLogin"},
                                    {"args", json::array({json::array({"i2", 40000})})}},
                               5),
         protocol::kInvalidParams},
    };
    for (const auto& row : rows) {
        const json reply = raw(row.request);
        // The lines below index into the error, so the test stops here if there is none.
        ASSERT_TRUE(reply.contains("error")) << row.name;
        EXPECT_EQ(row.code, reply["error"]["code"].get<int>()) << row.name;
        // A JSON-RPC reply holds either an error or a result, not both.
        EXPECT_FALSE(reply.contains("result")) << row.name;
    }

    // These two bodies are sent as text. The first is cut off after a comma, which a dumped json
    // value could not be.
    testhttp::Connection http(server.port());
    testhttp::Reply res = http.post("{\"jsonrpc\": \"2.0\", ");
    ASSERT_EQ(200, res.status);
    EXPECT_EQ(protocol::kParseError, json::parse(res.body)["error"]["code"].get<int>());
    // A notification gets no JSON answer.
    res = http.post(R"({"jsonrpc": "2.0", "method": "close", "params": {}})");
    EXPECT_EQ(204, res.status);
}

TEST_F(Sessions, RepliesCarryTheRequestIdAsSent)
{
    const json connect = protocol::makeRequest(protocol::kConnect,
                                               json{{"classId", protocol::kClassicServer.classId},
                                                    {"progId", protocol::kClassicServer.progId}},
                                               1);
    const std::string token = raw(connect)["result"]["token"].get<std::string>();
    // The three arguments of ProgramLogin: the login array, an empty array (bounds 0 to -1) and an
    // empty text.
    const rtl::VariantList login{testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                 Variant::createArray(0, -1), Variant(QString())};
    const json signedIn = raw(protocol::makeRequest(protocol::kCall,
                                                    json{{"token", token},
                                                         {"method", "ProgramLogin"},
                                                         {"args", protocol::toJson(login)}},
                                                    2));
    // The inner result is a pair of tag and value, so index 1 is the return value, and 0 means
    // signed in.
    ASSERT_EQ(0, signedIn["result"]["result"][1].get<int>()) << signedIn.dump();
    // Answered and refused calls alike: the id comes back as the same JSON value.
    const json ids[] = {json(7),
                        json(-3),
                        json(std::uint64_t(18446744073709551615u)),
                        json(0.5),
                        json("a \"quoted\" \\ id\n\u00f1"),
                        json("")};
    // Each id would be damaged by a different shortcut. The largest unsigned 64-bit number does
    // not fit a signed integer or a double exactly, 0.5 would be cut by an integer, and the text
    // needs its quotes, backslash and line break escaped again in the reply.
    for (const json& id : ids) {
        for (const char* method : {"TestEcho", "NoExiste"}) {
            json request = protocol::makeRequest(protocol::kCall,
                                                 json{{"token", token},
                                                      {"method", method},
                                                      {"args", json::array()}},
                                                 0);
            // The 0 given to makeRequest is replaced here, so that an id of another JSON type can
            // be sent.
            request["id"] = id;
            const json reply = raw(request);
            ASSERT_TRUE(reply.is_object()) << id.dump();
            EXPECT_EQ(id, reply["id"]) << id.dump() << " " << method;
        }
    }
}

TEST_F(Sessions, MethodNamesMatchInAnyLetterCase)
{
    auto c = server.connection();
    signIn(*c);
    for (const char* name : {"TestEcho", "testecho", "TESTECHO", "tEsTeChO"}) {
        // The argument has letters beyond ASCII, so the echo also checks that text survives the
        // way to the server and back.
        Variant a(QStringLiteral("ñandú"));
        EXPECT_EQ(QStringLiteral("ñandú"),
                  c->appServer().call(QString::fromUtf8(name), a).toString())
            << name;
    }
    // A name that differs in one letter beyond ASCII, or by a space, is another name.
    for (const QString& name :
         {QStringLiteral("TestEchö"), QStringLiteral("TestEcho "), QStringLiteral("TestEch")}) {
        Variant a(1);
        // The error quotes the name as it was sent, so the trailing space of the second name must
        // still be there.
        EXPECT_EQ(QStringLiteral("Método desconocido: ") + name,
                  oleErrorOf([&] { c->appServer().call(name, a); }))
            << name.toStdString();
    }
}

TEST_F(Sessions, RequestBodiesAreCapped)
{
    auto options = testsrv::TestServer::defaultOptions();
    // The text sent below takes 10000 bytes, more than twice this limit even before the JSON
    // around it is counted.
    options.maxRequestBytes = 4096;
    testsrv::TestServer small(QString(), options);
    auto c = small.connection();
    c->open();
    Variant big(QString(10000, QLatin1Char('x')));
    EXPECT_THROW(c->appServer().call(QStringLiteral("TestEcho"), big), rtl::EOleError);
}

TEST_F(Sessions, ServerDownIsADispatchError)
{
    hostfw::SDCOMConnection c;
    // Nothing is expected to listen on port 1 of the loopback address, so the connection attempt
    // itself fails.
    c.setComputerName(QStringLiteral("127.0.0.1:1"));
    c.setServerGUID(QLatin1String(protocol::kClassicServer.classId));
    c.setServerName(QLatin1String(protocol::kClassicServer.progId));
    const QString text = oleErrorOf([&] { c.open(); });
    // Only the start of the text is compared. What follows the address is left open.
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("No se puede comunicar con el servidor de aplicaciones 127.0.0.1:1")))
        << text.toStdString();
}

TEST_F(Sessions, BridgeForwardsToTheNamedServer)
{
    // Two servers take part: the one of the fixture acts as the bridge, and this one is the target
    // whose instances are counted.
    testsrv::TestServer classic;
    hostfw::SDCOMConnection bridge;
    bridge.setComputerName(server.computerName());
    bridge.setServerGUID(QLatin1String(protocol::kBridgeServer.classId));
    bridge.setServerName(QLatin1String(protocol::kBridgeServer.progId));
    Variant proto(QStringLiteral("NET")), target(classic.computerName());
    bridge.appServer().call(QStringLiteral("Set_Appserver"), proto, target);
    // Pointing contacts nothing yet; the first forwarded call opens the instance there.
    EXPECT_EQ(0u, classic.server().instances().size());

    Variant a(3);
    // The bridge refuses this call itself, as nobody has signed in through it. The target still
    // has no instance afterwards, so the call was not forwarded.
    EXPECT_THROW(bridge.appServer().call(QStringLiteral("TestEcho"), a), rtl::EOleError);
    EXPECT_EQ(0u, classic.server().instances().size());
    Variant out;
    QString text;
    // A wrong password is an answer and not an error: the result is 1 and the text says why. The
    // login had to reach the target to be judged, so an instance now exists there.
    EXPECT_EQ(1, testsrv::programLogin(bridge, testsrv::loginArray("ANA", "mal", 1), out, text));
    EXPECT_EQ(QStringLiteral("Usuario o contraseña no válidos"), text);
    EXPECT_EQ(1u, classic.server().instances().size());
    // A failed login does not use up the bridge connection: signing in on it again works, and
    // later calls are forwarded.
    signIn(bridge);
    EXPECT_EQ(3, bridge.appServer().call(QStringLiteral("TestEcho"), a).toInt());
    TParams params;
    params.createParam(ftInteger, QStringLiteral("N")).setAsInteger(2);
    // Two rows come back for N = 2, so the parameters reach the provider through the bridge as
    // well.
    EXPECT_EQ(2u, bridge.fetch(QStringLiteral("DtsPTest"), QStringLiteral("SELECT 1"), params)
                      .rows.size());
    // Closing the bridge connection must also close the instance it opened on the target, or that
    // one would stay until it expired.
    bridge.close();
    EXPECT_EQ(0u, classic.server().instances().size());

    // The classic server has no Set_Appserver.
    auto c = server.connection();
    // This connection has not signed in, yet the answer is not the sign-in refusal: Set_Appserver
    // is dealt with before that check.
    EXPECT_EQ(QStringLiteral("Set_Appserver solo se admite en el puente"), oleErrorOf([&] {
                  c->appServer().call(QStringLiteral("Set_Appserver"), proto, target);
              }));
}

TEST_F(Sessions, LogLinesCannotBeForgedOrBlownUpByNames)
{
    // Connecting happens before stderr is redirected, so its log line does not count among those
    // checked below.
    const json connect =
        raw(protocol::makeRequest(protocol::kConnect,
                                  json{{"classId", protocol::kClassicServer.classId},
                                       {"progId", protocol::kClassicServer.progId}},
                                  1));
    const std::string token = connect["result"]["token"];
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // The server runs in this process, so pointing descriptor 2 at the file captures its log. The
    // copy in saved is what allows the real stderr to be restored.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    // Written as it is, the line break would start a second log line that looks like a successful
    // login from another address. The log must show a question mark in its place.
    raw(protocol::makeRequest(protocol::kCall,
                              json{{"token", token},
                                   {"method", "X\n1.2.3.4 call ProgramLogin ok"},
                                   {"args", json::array()}},
                              2));
    // Here the long name is the RPC method and not the name of a called method, so both places
    // where a client's text enters the log are covered.
    raw(protocol::makeRequest(std::string(100000, 'M') + "\r\nFORGED", json::object(), 3));
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    file.seek(0); // the writes moved the shared offset
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(3, lines.size()); // two lines and the end
    EXPECT_TRUE(lines[0].contains(" call X?1.2.3.4 call ProgramLogin ok status=-"))
        << lines[0].data();
    // A name of 100000 letters must be cut so that the whole line stays under 400 bytes.
    EXPECT_LT(lines[1].size(), 400);
}

TEST_F(Sessions, BridgeRefusesDeepArgumentsBeforeForwarding)
{
    // Written out again for the other server, a hostile nesting would exhaust the stack.
    testsrv::TestServer classic;
    const json connect = raw(protocol::makeRequest(protocol::kConnect,
                                                   json{{"classId",
                                                         protocol::kBridgeServer.classId},
                                                        {"progId", protocol::kBridgeServer.progId}},
                                                   1));
    const std::string token = connect["result"]["token"];
    // The bridge is given its target first, so that the login below has somewhere to be forwarded
    // to.
    const json point = raw(protocol::makeRequest(
        protocol::kCall,
        json{{"token", token},
             {"method", "Set_Appserver"},
             {"args", json::array({json::array({"str", "NET"}),
                                   json::array({"str", protocol::utf8(classic.computerName())})})}},
        2));
    ASSERT_TRUE(point.contains("result")) << point.dump();
    // The brackets are balanced, so this is valid JSON nested 200000 levels deep, and the refusal
    // must come from the depth and not from the syntax. It is joined into the body as text because
    // dumping such a json value would recurse once for each level in the test itself.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    testhttp::Connection http(server.port());
    const auto post = [&](const std::string& body) {
        const testhttp::Reply res = http.post(body);
        EXPECT_EQ(200, res.status);
        return json::parse(res.body, nullptr, false);
    };
    // ProgramLogin is accepted without a sign-in, so this nesting is one that any client could
    // send.
    EXPECT_EQ(protocol::kInvalidParams,
              post(R"({"jsonrpc":"2.0","method":"call","params":{"token":")" + token +
                   R"(","method":"ProgramLogin","args":[)" + deep +
                   R"(]},"id":3})")["error"]["code"]);
    // A provider request needs a signed-in instance, so a proper login has to come before the
    // second deep body.
    const rtl::VariantList login{testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                 Variant::createArray(0, -1), Variant(QString())};
    const json signIn = raw(protocol::makeRequest(protocol::kCall,
                                                  json{{"token", token},
                                                       {"method", "ProgramLogin"},
                                                       {"args", protocol::toJson(login)}},
                                                  4));
    ASSERT_EQ(0, signIn["result"]["result"][1].get<int>()) << signIn.dump();
    // The same nesting, now in the parameters of a provider request, which are read apart from the
    // arguments of a call.
    EXPECT_EQ(protocol::kInvalidParams,
              post(R"({"jsonrpc":"2.0","method":"provider","params":{"token":")" + token +
                   R"(","provider":"DtsPTest","commandText":"","params":)" + deep +
                   R"(},"id":5})")["error"]["code"]);
    // The token still works after both refusals, so neither the server nor the instance was lost.
    EXPECT_TRUE(raw(protocol::makeRequest(protocol::kClose, json{{"token", token}}, 4))
                    .contains("result"));
}

TEST_F(Sessions, BridgeAnswersTheSameWhateverListensAtTheTarget)
{
    // Before sign-in a client must not learn from the bridge which loopback ports are open.
    const harness::ClosedPort closedPort;
    ASSERT_GT(closedPort.port(), 0);
    // Points a new bridge connection at the port, tries to log in and joins both outcomes with a
    // bar. One comparison then covers both steps, and a difference in either of them shows.
    const auto attempt = [&](int port) -> QString {
        hostfw::SDCOMConnection bridge;
        bridge.setComputerName(server.computerName());
        bridge.setServerGUID(QLatin1String(protocol::kBridgeServer.classId));
        bridge.setServerName(QLatin1String(protocol::kBridgeServer.progId));
        Variant proto(QStringLiteral("NET")), target(QStringLiteral("127.0.0.1:%1").arg(port));
        const QString pointed = oleErrorOf([&] {
            bridge.appServer().call(QStringLiteral("Set_Appserver"), proto, target);
        });
        Variant out;
        QString text;
        const QString login = oleErrorOf([&] {
            testsrv::programLogin(bridge, testsrv::loginArray("ANA", "mal", 1), out, text);
        });
        return pointed + QLatin1Char('|') + login;
    };
    // A closed port, a port that speaks something else (the PostgreSQL of the tests does not
    // answer HTTP; the test's own HTTP echo would do too) and a server that refuses the call.
    const QString closed = attempt(closedPort.port());
    // Pointing succeeds even at a closed port because it contacts nothing; the failure comes with
    // the login. Its text gives neither the port nor the cause.
    EXPECT_EQ(QStringLiteral("<no error>|El puente no puede comunicar con el servidor de "
                             "aplicaciones indicado"),
              closed);
    const int pgPort = qEnvironmentVariableIntValue("CBP_PG_PORT");
    // The value is 0 when the variable is unset or not a number, and the comparison is then left
    // out.
    if (pgPort > 0) {
        EXPECT_EQ(closed, attempt(pgPort));
    }
}

TEST(SessionLimits, OneClientAddressHoldsAtMostTheLimitOfInstances)
{
    appserver::ServerOptions o = testsrv::TestServer::defaultOptions();
    // The limit counts instances per client address, and all the connections of this test come
    // from the same one.
    o.maxInstancesPerClient = 3;
    testsrv::TestServer limited(QString(), o);
    std::vector<std::unique_ptr<hostfw::SDCOMConnection>> open;
    for (int i = 0; i < 3; ++i) {
        // The vector keeps the connections alive, so the three instances are still held when the
        // fourth is tried.
        open.push_back(limited.connection());
        open.back()->open();
        Variant out;
        QString text;
        ASSERT_EQ(0, testsrv::programLogin(*open.back(),
                                           testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                           out, text));
    }
    auto extra = limited.connection();
    EXPECT_EQ(QStringLiteral("Demasiadas instancias abiertas desde esta dirección"),
              oleErrorOf([&] { extra->open(); }));
    // The refused attempt must not leave an instance behind, or the count would be 4.
    EXPECT_EQ(3u, limited.server().instances().size());
    // The count goes from 3 to 2 here and back to 3 when extra opens.
    open.front()->close();
    extra->open(); // a closed instance frees its place
    EXPECT_EQ(3u, limited.server().instances().size());
}

TEST_F(Sessions, BridgeReachesOnlyLoopbackOrListedHosts)
{
    // A client must not make the server open connections to any host it names.
    testsrv::TestServer classic;
    const QString port = QString::number(classic.port());
    // Returns only the outcome of Set_Appserver. No login follows, so even an accepted target is
    // not contacted. The bridge used is via; the name server inside the lambda is the argument,
    // not the fixture's server.
    const auto pointTo = [](testsrv::TestServer& via, const QString& target) {
        hostfw::SDCOMConnection bridge;
        bridge.setComputerName(via.computerName());
        bridge.setServerGUID(QLatin1String(protocol::kBridgeServer.classId));
        bridge.setServerName(QLatin1String(protocol::kBridgeServer.progId));
        Variant proto(QStringLiteral("NET")), server(target);
        return oleErrorOf([&] {
            bridge.appServer().call(QStringLiteral("Set_Appserver"), proto, server);
        });
    };
    EXPECT_EQ(QStringLiteral("Servidor no permitido para el puente: 0.0.0.0"),
              pointTo(server, QStringLiteral("0.0.0.0:") + port));
    // The host is taken out of the full address before it is checked: the refusal shows it without
    // scheme or port.
    EXPECT_EQ(QStringLiteral("Servidor no permitido para el puente: intranet.example"),
              pointTo(server, QStringLiteral("https://intranet.example:") + port));
    EXPECT_EQ(0u, classic.server().instances().size());
    EXPECT_EQ(QStringLiteral("<no error>"), pointTo(server, QStringLiteral("localhost:") + port));

    appserver::ServerOptions o = testsrv::TestServer::defaultOptions();
    // An entry is a host without a port and admits that host with the port given in the target.
    // The address refused above is now accepted.
    o.bridgeHosts = {QStringLiteral("0.0.0.0")};
    testsrv::TestServer listed(QString(), o);
    EXPECT_EQ(QStringLiteral("<no error>"), pointTo(listed, QStringLiteral("0.0.0.0:") + port));
}

} // namespace
