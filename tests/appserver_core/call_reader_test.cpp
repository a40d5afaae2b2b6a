// The protocol's JSON reader of calls and replies against the document parser: same values, same
// errors, same refusals; requests of unusual but valid shapes get the usual answers.
#include <string>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "protocol/call_reply.h"
#include "protocol/json_ondemand.h"
#include "protocol/json_writer.h"
#include "protocol/messages.h"
#include "protocol/variant_json.h"
#include "server_fixture.h"
#include "tests/support/http_post.h"

namespace {

using nlohmann::json;
using rtl::Variant;

// The values as text (type tags and exact numbers), or the error message.
std::string outcome(const std::function<rtl::VariantList()>& read)
{
    // The read runs inside the try, as an argument of the write, so a refusal by the reader and a
    // failure in the writer both end as text. Anything that is not an rtl::Exception, such as a
    // parse error of nlohmann::json, passes through and fails the test that called.
    try {
        std::string text;
        protocol::JsonWriter w(text);
        protocol::writeVariantList(w, read());
        return text;
    } catch (const rtl::Exception& e) {
        // The prefix keeps errors apart from values, since a written list begins with a bracket.
        // Tests look for it at position 0, and whatever was already written to the text is
        // dropped.
        return "error: " + e.message().toStdString();
    }
}

// Used twice: read directly by both readers, and sent to a running server as the args of a call.
// No row states its result, because the tests compare two readings of it. The numbers sit at
// edges: 9007199254740993 is 2^53 + 1, which a double cannot hold, and 18446744073709551615 is the
// largest unsigned 64-bit value. A new row must be well-formed JSON, or json::parse throws
// something outcome does not catch.
const char* const kVariantRows[] = {
    R"([["i4",1],["str","a\"b\u00e9\ud83d\ude00 \/"],["r8",1.5e3],["date",45300]])",
    R"( [ ["cy" , "-15"] , ["i8","9007199254740993"], ["ui8",18446744073709551615] ] )",
    R"([["r8","NaN"],["r4","-Infinity"],["null"],["empty"],["bool",true],["error",-1]])",
    R"([["ustr","ñandú"],["olestr",""],["i1",-128],["ui1",255],["ui2",65535],["ui4",0]])",
    R"([["array",1,[["i2",-3],["array",0,[]],["str","x"]]],["i8",-9223372036854775808]])",
    "[\n\t]",
    // Floats of more than 19 significant digits, which simdjson alone reads as 0 or far off.
    R"([["r8",1.54218446744073709551616],["r8",0.30000000000000000000000000000000000000001]])",
    R"([["r8",12345678901234567890123.0],["date",-1.5421844674407370955e2],["r8",1e-400]])",
    R"([["r4",3.14159265358979323846264338327950288],["r8",1.0000000000000000000001e-400]])",
    R"([["i9",1]])",
    R"([["i2",40000]])",
    R"([["i4",1.5]])",
    R"([["i4"]])",
    R"([["i4",1,2]])",
    R"([["null",1]])",
    R"([["array",1]])",
    R"([["array","x",[]]])",
    R"([["array",1,[],3]])",
    R"([["array",1,[["i4","y"]]]])",
    R"([["str",{"a":1}]])",
    R"([["str",5]])",
    R"([["bool","yes"]])",
    R"([[1,2]])",
    R"([[]])",
    R"([{}])",
    R"({"a":1})",
    R"("text")",
};

TEST(CallReader, TextAndDocumentGiveTheSameValuesAndErrors)
{
    for (const char* text : kVariantRows) {
        const std::string byDocument = outcome([&] {
            return protocol::variantListFromJson(json::parse(text));
        });
        // Compares the error texts as well as the values, so both readers must find the same fault
        // first and word it alike.
        EXPECT_EQ(byDocument, outcome([&] { return protocol::variantsFromText(text); })) << text;
    }
}

TEST(CallReader, ANulByteAfterTheValueIsNotTheEndOfTheText)
{
    // The document parser stops at it; the protocol's reader, as JSON has it, refuses the text.
    const std::string text = std::string(R"([["i4",1]])") + '\0' + "]";
    // The std::string keeps its length across the NUL, so the stray bracket after it is part of
    // the input. Cut at the NUL, the text would be the good list that the next check reads as 1.
    EXPECT_THROW(protocol::variantsFromText(text), rtl::EOleError);
    EXPECT_EQ(1, protocol::variantsFromText(R"([["i4",1]])").at(0).toInt());
}

TEST(CallReader, ArraysWhoseLastIndexOverflowsAreRefusedOnBothPaths)
{
    // The second member is the low bound, and the last index is low + count - 1. Here that is
    // 2147483647 + 1 - 1, the largest 32-bit int; in the next text it is 2147483646 + 3 - 1 =
    // 2147483648, one too many.
    const std::string fits = R"([["array",2147483647,[["i4",1]]]])";
    const std::string over = R"([["array",2147483646,[["i4",1],["i4",2],["i4",3]]]])";
    EXPECT_EQ(2147483647, protocol::variantsFromText(fits).at(0).arrayHighBound());
    EXPECT_EQ(2147483647, protocol::variantListFromJson(json::parse(fits)).at(0).arrayHighBound());
    EXPECT_THROW(protocol::variantsFromText(over), rtl::EOleError);
    EXPECT_THROW(protocol::variantListFromJson(json::parse(over)), rtl::EOleError);
}

TEST(CallReader, DeeplyNestedArraysAreRefusedOnBothPaths)
{
    // Wraps one integer in the given number of variant arrays. nested(1) is
    // [["array",0,[["i4",1]]]]: each level opens two JSON brackets, so the JSON depth is 2 * depth
    // + 2, or 602 for 300 levels.
    const auto nested = [](int depth) {
        std::string text = "[";
        for (int i = 0; i < depth; ++i)
            text += "[\"array\",0,[";
        text += "[\"i4\",1]";
        for (int i = 0; i < depth; ++i)
            text += "]]";
        return text + "]";
    };
    // Past the bound of 256 levels; the deep one would overflow a worker's stack if either
    // path recursed without a bound.
    for (const int depth : {300, 200000}) {
        const std::string text = nested(depth);
        // The refusal has to arrive as an rtl::Exception on both paths; a library's own exception
        // would escape outcome.
        const std::string streamed = outcome([&] { return protocol::variantsFromText(text); });
        const std::string document = outcome([&] {
            return protocol::variantListFromJson(json::parse(text));
        });
        // rfind with position 0 is a starts-with test: 0 when the prefix is there, npos when not.
        // The two messages are not compared with each other, and the output is cut to 80
        // characters because a text read by mistake would be huge.
        EXPECT_EQ(streamed.rfind("error: ", 0), 0u) << depth << ": " << streamed.substr(0, 80);
        EXPECT_EQ(document.rfind("error: ", 0), 0u) << depth << ": " << document.substr(0, 80);
    }
    // The counterpart: 100 levels are within the bound and must be read, so a reader that refused
    // all nesting would not pass.
    const std::string modest = nested(100);
    EXPECT_EQ(outcome([&] { return protocol::variantsFromText(modest); }).rfind("error", 0),
              std::string::npos);
}

TEST(CallReader, RefusesWhatTheDocumentParserRefuses)
{
    // No row says whether it is valid: json::accept decides, and the reader must agree. The first
    // five are valid, among them one of 400 nested arrays; the others break one rule each, such as
    // a lone surrogate, a raw tab in a string, bad UTF-8 or a leading zero. 1e400 fits the grammar
    // but is too large for a double, which the document parser refuses.
    const std::string rows[] = {
        R"({"a":[1,-0,0.5e-3,1E+2,"\u00e9"],"b":null,"c":{}})",
        R"("\ud83d\ude00")",
        " true ",
        "[[[[[]]]]]",
        std::string(400, '[') + std::string(400, ']'),
        R"("\ud83d")",
        R"("\udc00")",
        R"("\x")",
        "\"a\tb\"",
        "01",
        "1.",
        "-",
        "1e400",
        "[1,]",
        R"({"a" 1})",
        R"({"a":1,})",
        R"({1:2})",
        "\"\xC3(\"",
        "\"\xED\xA0\x80\"",
        "tru",
        "[1] 2",
        "",
    };
    for (const std::string& text : rows) {
        bool read = true;
        try {
            // simdjson reads past the end of its input in blocks, so the text is copied into a
            // padded buffer. The document points into both this buffer and the parser, so both are
            // declared before it and outlive it.
            const simdjson::padded_string padded(text);
            simdjson::ondemand::parser parser;
            simdjson::ondemand::document doc = parser.iterate(padded);
            // On-demand parsing finds most faults only on reaching them. Without walking the whole
            // value, a text such as [1,] could pass unnoticed.
            protocol::ondemand::readThrough(doc, 1);
            // Catches what follows a complete value: in "[1] 2" the array is sound and only the
            // text after it is wrong.
            protocol::ondemand::requireEnd(doc);
        } catch (const simdjson::simdjson_error&) {
            read = false;
        }
        EXPECT_EQ(json::accept(text), read) << text;
    }
}

// The client's readers of call, connect and close replies: the values, the server's text of
// an error reply, and the refusal of anything else.
TEST(CallReplies, ValuesErrorsAndRefusals)
{
    const std::string invalid = "error: Respuesta no válida del servidor de aplicaciones";
    protocol::ReplyParser parser; // one for all, as a connection keeps it
    // Flattens a reply into one list, the result first and the arguments after it, so that a row
    // needs a single string: result ["i4",7] with args [["str","a"],["null"]] becomes
    // [["i4",7],["str","a"],["null"]].
    const auto call = [&parser](const std::string& body) {
        try {
            const protocol::CallResult r = protocol::readCallReply(body, 0, parser);
            rtl::VariantList all{r.value};
            all.insert(all.end(), r.args.begin(), r.args.end());
            std::string text;
            protocol::JsonWriter w(text);
            protocol::writeVariantList(w, all);
            return text;
        } catch (const rtl::Exception& e) {
            return "error: " + e.message().toStdString();
        }
    };
    // Several rows hold a good result and still expect an error, because something later in the
    // body overrides it: an error member, a second value after the object, or the broken literal
    // tru in an unrelated member. The reader therefore cannot answer before the end of the body.
    // When the outer result is repeated, the first one goes as a whole, its argument 5 included.
    const struct {
        std::string body;
        std::string outcome; // the result then the arguments, or the error
    } rows[] = {
        {R"({"jsonrpc":"2.0","result":{"result":["i4",7],"args":[["str","a"],["null"]]},"id":1})",
         R"([["i4",7],["str","a"],["null"]])"},
        {R"({"result":{"args":[],"extra":{"x":[1]},"result":["bool",true]},"id":1})",
         R"([["bool",true]])"},
        // A repeated member counts with its last value, as in a document.
        {R"({"result":{"result":["i4",1],"args":[],"result":["i4",2]}})", R"([["i4",2]])"},
        {R"({"result":{"result":["i4",1],"args":[["i4",5]]},"result":{"result":["i4",3],"args":[]}})",
         R"([["i4",3]])"},
        {R"({"error":{"code":-32000,"message":"Sin permiso \u00e9"},"id":1})",
         "error: Sin permiso é"},
        {R"({"error":{"code":-32000},"id":1})", "error: Error del servidor de aplicaciones"},
        {R"({"error":"x","id":1})", "error: Error del servidor de aplicaciones"},
        {R"({"result":{"result":["i4",1],"args":[]},"error":{"message":"primero el error"}})",
         "error: primero el error"},
        // A value that is not a variant: its own message, the arguments' first.
        {R"({"result":{"result":["i4","x"],"args":[]}})",
         "error: Valor variante no válido: entero esperado"},
        {R"({"result":{"result":["i9",1],"args":[["i2",40000]]}})",
         "error: Valor variante no válido: entero fuera de rango"},
        {R"({"result":{"result":{},"args":[]}})",
         "error: Valor variante no válido: se esperaba [tipo, valor]"},
        {"", invalid},
        {"[]", invalid},
        {R"({"id":1})", invalid},
        {R"({"result":5})", invalid},
        {R"({"result":{"result":["i4",1]}})", invalid},
        {R"({"result":{"args":[]}})", invalid},
        {R"({"result":{"result":["i4",1],"args":{}}})", invalid},
        {R"({"result":{"result":["i4",1],"args":[]}} 1)", invalid},
        {std::string(R"({"result":{"result":["i4",1],"args":[]}})") + '\0' + "x", invalid},
        {R"({"result":{"result":["i4",1],"args":[]},"x":tru})", invalid},
        {R"({"result":{"result":["str","\x"],"args":[]}})", invalid},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.outcome, call(row.body)) << row.body;

    // The parser has just been through the refused bodies, so this also shows that a bad reply
    // does not spoil it for the next one.
    EXPECT_EQ("abc",
              protocol::readConnectReply(R"({"result":{"server":"x","token":"abc"}})", 0, parser));
    // A token of the wrong type, a missing token, a result that is not an object and an error
    // reply all throw the same type; the message is not checked here.
    for (const char* bad : {R"({"result":{"token":5}})", R"({"result":{}})", R"({"result":[]})",
                            R"({"error":{"message":"no"}})"})
        EXPECT_THROW(protocol::readConnectReply(bad, 0, parser), rtl::EOleError) << bad;
    // checkReply hands back no value, so accepting the reply means only that nothing is thrown.
    EXPECT_NO_THROW(protocol::checkReply(R"({"jsonrpc":"2.0","result":{"closed":true},"id":2})",
                                         0));
    // Written as try and catch because the server's own message must come through unchanged,
    // without the code. ADD_FAILURE is needed, since a reply accepted in silence would otherwise
    // pass.
    try {
        protocol::checkReply(R"({"error":{"code":-32008,"message":"ocupado"},"id":null})", 0);
        ADD_FAILURE() << "an error reply was taken";
    } catch (const rtl::EOleError& e) {
        EXPECT_EQ(QStringLiteral("ocupado"), e.message());
    }
}

// Sends hand-written bodies to a running server, so that member order, escapes and repeats reach
// it exactly as typed, which a client building its own JSON would not allow.
class CallShapes : public ::testing::Test {
protected:
    // An HTTP answer never has status 0, so the check marks an exchange that got none. The status
    // is otherwise left to the caller, as refused requests are judged by the error in their body.
    std::string post(const std::string& body, int* status = nullptr)
    {
        const testhttp::Reply res = http.post(body);
        EXPECT_NE(0, res.status);
        if (status)
            *status = res.status;
        return res.body;
    }
    // Must stay above http, which takes its port: members are made in this order and destroyed in
    // reverse, so the connection goes before the server.
    testsrv::TestServer server;
    testhttp::Connection http{server.port()};
};

TEST_F(CallShapes, UnusualButValidRequestsGetTheUsualAnswers)
{
    // The token from this reply goes into each call posted below, so connecting and signing in
    // must come first.
    const json connect = protocol::makeRequest(protocol::kConnect,
                                               json{{"classId", protocol::kClassicServer.classId},
                                                    {"progId", protocol::kClassicServer.progId}},
                                               1);
    const std::string token = json::parse(post(connect.dump()))["result"]["token"];
    const rtl::VariantList login{testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                 Variant::createArray(0, -1), Variant(QString())};
    const json signIn = protocol::makeRequest(protocol::kCall,
                                              json{{"token", token},
                                                   {"method", "ProgramLogin"},
                                                   {"args", protocol::toJson(login)}},
                                              2);
    // The outer result belongs to JSON-RPC and the inner one is the method's value as a [type,
    // value] pair, so index 1 is the value itself. It must be 0 before the test goes on.
    ASSERT_EQ(0, json::parse(post(signIn.dump()))["result"]["result"][1].get<int>());

    const std::string args = R"([["str","h\u00f3la"],["i4",5]])";
    // The reference answer. Whole replies are compared with it, the id too, so each body below
    // must end up with id 3. Comparing parsed documents leaves out spacing and member order.
    const json usual = json::parse(post(R"({"jsonrpc":"2.0","method":"call","params":{"token":")" +
                                        token + R"(","method":"TestSwap","args":)" + args +
                                        R"(},"id":3})"));
    ASSERT_TRUE(usual.contains("result")) << usual.dump();
    const std::string rows[] = {
        R"({"id":3,"params":{"args":)" + args + R"(,"method":"TestSwap","token":")" + token +
            R"("},"method":"call","jsonrpc":"2.0"})",
        " {\n \"jsonrpc\" : \"2.0\" , \"method\" : \"call\" , \"extra\" : [1,{\"a\":[]}], "
        "\"params\" : { \"token\" : \"" +
            token +
            "\" , \"method\" : \"Test\\u0053wap\", "
            "\"args\" : " +
            args + ", \"more\": null } , \"id\" : 3 } ",
        // Repeated members: the last one counts, as in the document.
        R"({"jsonrpc":"2.0","method":"call","id":1,"id":3,"params":{"token":")" + token +
            R"(","method":"TestEcho","method":"TestSwap","args":[],"args":)" + args + "}}",
    };
    for (const std::string& body : rows)
        EXPECT_EQ(usual, json::parse(post(body))) << body;

    // The server's reader gives the values and errors of the document path.
    for (const char* text : kVariantRows) {
        if (text[0] != '[' && text[0] != ' ')
            continue; // not a list: "Falta el parámetro args"
        // TestSwap exchanges its first two arguments, so the same exchange is made on the document
        // reader's list; a shorter list stays as it is. The reader runs first, so a refused row
        // gives its error text and never reaches the swap.
        std::string expected = outcome([&] {
            rtl::VariantList v = protocol::variantListFromJson(json::parse(text));
            if (v.size() >= 2)
                std::swap(v[0], v[1]);
            return v;
        });
        const json reply =
            json::parse(post(R"({"jsonrpc":"2.0","method":"call","params":{"token":")" + token +
                             R"(","method":"TestSwap","args":)" + text + R"(},"id":9})"));
        std::string got;
        // A refused row must fail as invalid parameters, not as a parse error, because its JSON is
        // sound. The prefix is added to match what outcome writes.
        if (reply.contains("error")) {
            EXPECT_EQ(protocol::kInvalidParams, reply["error"]["code"]) << text;
            got = "error: " + reply["error"]["message"].get<std::string>();
        } else {
            // The exchanged values come back in args, not in the method's result.
            got = outcome([&] { return protocol::variantListFromJson(reply["result"]["args"]); });
        }
        EXPECT_EQ(expected, got) << text;
    }
    // Text that is not JSON, or JSON that is not a request, anywhere in the body.
    const std::string call = R"({"jsonrpc":"2.0","method":"call","params":{"token":")" + token +
                             R"(","method":"TestSwap","args":[]},"id":9)";
    // The text in call lacks its closing brace, so rows can add members after a complete request;
    // sent alone it is a truncated body. A fault in the unrelated member x still gives a parse
    // error although method, params and id were already read. The 3000 brackets are refused
    // because they are never closed, unlike the deeper but balanced ones further down.
    const std::pair<std::string, int> refused[] = {
        {call + "} 2", protocol::kParseError},
        {call + ",\"x\":[1,]}", protocol::kParseError},
        {call + ",\"x\":tru}", protocol::kParseError},
        {call + ",\"x\":\"\xC3(\"}", protocol::kParseError},
        {call + ",\"x\":" + std::string(3000, '[') + "}", protocol::kParseError},
        {call, protocol::kParseError},
        {"[" + call + "}]", protocol::kInvalidRequest},
        {R"({"jsonrpc":"1.0","method":"call","id":1})", protocol::kInvalidRequest},
        {R"({"jsonrpc":"2.0","method":5,"id":1})", protocol::kInvalidRequest},
        {R"({"jsonrpc":"2.0","method":"call","id":[1]})", protocol::kInvalidRequest},
        {R"({"jsonrpc":"2.0","method":"call","id":1,"params":[]})", protocol::kInvalidParams},
        {R"({"jsonrpc":"2.0","method":"nada","id":1})", protocol::kMethodNotFound},
    };
    for (const auto& [body, code] : refused) {
        const json reply = json::parse(post(body), nullptr, false);
        EXPECT_EQ(code, reply["error"]["code"]) << body.substr(0, 120);
    }
    // Well-formed but deeper than any request: skipped unread, the call answers.
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(json::parse(post(call + ",\"x\":" + nested + "}")).contains("result"));

    // A deep argument and its echo: both sides fall back to the document.
    auto c = server.connection();
    c->open();
    Variant out;
    QString text;
    ASSERT_EQ(0, testsrv::programLogin(*c, testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                       out, text));
    // 200 levels stay under the bound of 256 variant levels, but each takes two JSON brackets, so
    // the 7 lies about 400 brackets deep.
    Variant deep(7);
    for (int i = 0; i < 200; ++i)
        deep = Variant::arrayOf({deep});
    const Variant back = c->appServer().call(QStringLiteral("TestEcho"), deep);
    Variant inner = back;
    for (int i = 0; i < 200; ++i) {
        // Stops at the first level that came back as something else, before at(0) is used on a
        // value that is not an array.
        ASSERT_TRUE(inner.isArray()) << i;
        inner = inner.at(0);
    }
    EXPECT_EQ(7, inner.toInt());

    // Ids: a string, null, none (no answer).
    const std::string params = R"(,"params":{"token":")" + token +
                               R"(","method":"TestEcho","args":[["i4",1]]})";
    EXPECT_EQ("ab", json::parse(post(R"({"jsonrpc":"2.0","method":"call","id":"ab")" + params +
                                     "}"))["id"]);
    EXPECT_TRUE(json::parse(post(R"({"jsonrpc":"2.0","method":"call","id":null)" + params +
                                 "}"))["id"]
                    .is_null());
    int status = 0;
    // A request without an id is a notification in JSON-RPC, so only the status is checked: 204,
    // with no reply to parse. An id of null, just above, is still answered.
    post(R"({"jsonrpc":"2.0","method":"call")" + params + "}", &status);
    EXPECT_EQ(204, status);
}

} // namespace
