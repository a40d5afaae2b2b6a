// The compact data-packet encoding: every field type and its column kind, Null, values of
// another kind, empty packets, replies read as a stream, and malformed packets refused.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "protocol/datapacket_json.h"
#include "protocol/json_writer.h"
#include "protocol/messages.h"
#include "protocol/variant_json.h"
#include "rtl/errors.h"

namespace {

using datacore::DataPacket;
using rtl::Variant;

// The tagged form fixes type and value exactly (NaN included).
std::string tagged(const Variant& v)
{
    // Values are compared as this text and not as numbers, because a NaN is not equal to itself.
    return protocol::dump(protocol::toJson(v));
}

// The packet in the compact form the readers of this file take. The writer puts its output
// straight into out.
std::string text(const DataPacket& p)
{
    std::string out;
    protocol::JsonWriter w(out);
    protocol::writePacket(w, p);
    return out;
}

// Compares two packets field by field and cell by cell. The asserts on the sizes come before the
// loops that index by them; when one fails, this function returns but the calling test goes on.
void expectSamePacket(const DataPacket& want, const DataPacket& got)
{
    ASSERT_EQ(want.fields.size(), got.fields.size());
    for (size_t i = 0; i < want.fields.size(); ++i) {
        EXPECT_EQ(want.fields[i].name, got.fields[i].name);
        EXPECT_EQ(want.fields[i].type, got.fields[i].type) << i;
        EXPECT_EQ(want.fields[i].size, got.fields[i].size) << i;
        EXPECT_EQ(want.fields[i].required, got.fields[i].required) << i;
        EXPECT_EQ(want.fields[i].readOnly, got.fields[i].readOnly) << i;
    }
    ASSERT_EQ(want.rows.size(), got.rows.size());
    for (size_t r = 0; r < want.rows.size(); ++r) {
        ASSERT_EQ(want.rows[r].size(), got.rows[r].size());
        for (size_t c = 0; c < want.rows[r].size(); ++c)
            EXPECT_EQ(tagged(want.rows[r][c]), tagged(got.rows[r][c]))
                << "row " << r << " field " << want.fields[c].name.toStdString();
    }
}

// A field with the flags left at their defaults; everyType sets them where it needs them.
datacore::DataPacketField field(const char* name, TFieldType type, int size = 0)
{
    datacore::DataPacketField f;
    f.name = QString::fromUtf8(name);
    f.type = type;
    f.size = size;
    return f;
}

// One column per field type with a value of the kind the data-access layer gives it, then a
// row of Null, then a row whose every value has another kind than its column.
DataPacket everyType()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Many values sit at the edge of their range, such as -32768 for ftSmallint, whose other value
    // 70000 does not fit in 16 bits. ftBCD has a NaN, and the strings hold quotes, control
    // characters and a character outside the basic plane.
    const struct {
        TFieldType type;
        Variant usual;
        Variant other;
    } cols[] = {
        {ftString, Variant(QStringLiteral("Peña \"ñ\"\n\t\\ €")), Variant(7)},
        {ftFixedChar, Variant(QStringLiteral("AB")), Variant::fromOleStr("ole")},
        {ftWideString, Variant(QStringLiteral("𝄞 clef")), Variant::fromAnsiString("ansi")},
        {ftSmallint, Variant::fromSmallint(-32768), Variant(70000)},
        {ftInteger, Variant(std::numeric_limits<int>::min()), Variant::fromSmallint(3)},
        {ftWord, Variant(65535), Variant::fromWord(9)},
        {ftShortint, Variant(-128), Variant::fromShortInt(-1)},
        {ftByte, Variant(255), Variant::fromByte(1)},
        {ftLongWord, Variant(qint64(4294967295LL)), Variant::fromLongWord(5)},
        {ftLargeint, Variant(std::numeric_limits<qint64>::min()),
         Variant::fromUInt64(std::numeric_limits<quint64>::max())},
        {ftBoolean, Variant(true), Variant(1)},
        {ftFloat, Variant(0.1), Variant(QStringLiteral("0.1"))},
        {ftSingle, Variant(5e-324), Variant::fromSingle(1.1f)},
        {ftCurrency, Variant(rtl::Currency::fromScaled(std::numeric_limits<qint64>::max())),
         Variant(qint64(922337203685477LL))},
        {ftBCD, Variant(nan), Variant(rtl::Currency::fromScaled(-12345678))},
        {ftDate, Variant::fromDate(45291.0), Variant(45291.0)},
        {ftTime, Variant::fromDate(0.999988425925926), Variant()},
        {ftDateTime, Variant::fromDate(-1.25), Variant::arrayOf({Variant(1), Variant::null()})},
        {ftTimeStamp, Variant::fromDate(45291.999988425923), Variant(QStringLiteral(""))},
        {ftMemo, Variant(QString()), Variant(false)},
        {ftWideMemo, Variant(QStringLiteral("línea 1\r\nlínea 2")), Variant::fromDate(1.5)},
        {ftBlob, Variant::fromAnsiString(QString::fromLatin1("\x00\x01\xff", 3)),
         Variant(QStringLiteral("u"))},
        {ftGraphic, Variant::fromAnsiString(QStringLiteral("GIF89a")), Variant(2.5)},
        {ftAutoInc, Variant(42), Variant(std::numeric_limits<double>::infinity())},
        {ftUnknown, Variant(qint64(1) << 62), Variant::fromSingle(-0.0f)},
    };
    DataPacket p;
    std::vector<Variant> usual, nulls, other;
    for (const auto& c : cols) {
        // The type's own tag serves as the name, so a failed comparison says which type it was.
        // Only ftFixedChar has a size.
        auto f = field(protocol::fieldTypeTag(c.type), c.type, c.type == ftFixedChar ? 2 : 0);
        // One column is required and another is read-only, so the comparison sees both values of
        // each flag.
        f.required = c.type == ftInteger;
        f.readOnly = c.type == ftAutoInc;
        p.fields.push_back(f);
        usual.push_back(c.usual);
        nulls.push_back(Variant::null());
        other.push_back(c.other);
    }
    // The rows are filled side by side in the loop, which gives each exactly one value per field.
    p.rows = {usual, nulls, other};
    return p;
}

// The same packet goes through both ways of reading: from the compact text, and from the JSON
// value that toJson builds.
TEST(PacketCodec, EveryFieldTypeNullAndOtherKindsComeBackExactly)
{
    const DataPacket p = everyType();
    expectSamePacket(p, protocol::readPacket(text(p)));
    expectSamePacket(p, protocol::dataPacketFromJson(protocol::toJson(p)));
}

// Pins down the text itself, not just that it can be read back: a value of the column's kind is
// written bare, one of another kind as a pair of its tag and the value.
TEST(PacketCodec, ValuesOfTheColumnKindTravelAsPlainJson)
{
    DataPacket p;
    p.fields = {field("COD", ftInteger), field("NOM", ftString, 10), field("VAL", ftCurrency),
                field("FEC", ftDate), field("MAS", ftLargeint)};
    // In the first row every value suits its column, so the cells are bare and the currency is its
    // scaled integer, 15000. In the second, the 64-bit 5 in an integer column becomes ["i8",5] and
    // the double in the currency column ["r8",1.5], while the date and the largest 64-bit integer
    // stay bare.
    p.rows = {{Variant(5), Variant(QStringLiteral("abc")),
               Variant(rtl::Currency::fromScaled(15000)), Variant::fromDate(45300.0),
               Variant::null()},
              {Variant(qint64(5)), Variant::null(), Variant(1.5), Variant::fromDate(0.5),
               Variant(std::numeric_limits<qint64>::max())}};
    const std::string t = text(p);
    EXPECT_NE(std::string::npos, t.find(R"([5,"abc",15000,45300,null])")) << t;
    EXPECT_NE(std::string::npos, t.find(R"([["i8",5],null,["r8",1.5],0.5,9223372036854775807])"))
        << t;
    // The kind is stated once with the field, which is how a reader knows that a bare 15000 is a
    // currency.
    EXPECT_NE(std::string::npos, t.find(R"("kind":"cy")")) << t;
    expectSamePacket(p, protocol::readPacket(t));
}

TEST(PacketCodec, LongFloatsAreReadAsWritten)
{
    // More than 19 significant digits: simdjson alone reads them as 0 or far off.
    const DataPacket p = protocol::readPacket(
        R"({"fields":[{"name":"D","type":"ftFloat","kind":"r8"},)"
        R"({"name":"F","type":"ftDateTime","kind":"date"}],"rows":[)"
        R"([0.30000000000000000000000000000000000000001,45300.500000000000000000001],)"
        R"([1.54218446744073709551616,["r8",-2.00000000000000000000000000001]],)"
        R"([870207777777777777974,-0.5]]})");
    // The lines below index the rows, so the count must hold first.
    ASSERT_EQ(p.rows.size(), 3u);
    // Compared exactly and not within a tolerance: the digits beyond what a double holds may only
    // round to the nearest double, here the one written 0.3.
    EXPECT_EQ(p.rows[0][0].toDouble(), 0.3);
    EXPECT_EQ(p.rows[0][1].toDate(), 45300.5);
    EXPECT_EQ(p.rows[1][0].toDouble(), 1.542184467440737);
    // This cell is tagged as a double in a date column, so long numbers have to be read correctly
    // inside a tagged pair as well.
    EXPECT_EQ(p.rows[1][1].toDouble(), -2.0);
    EXPECT_EQ(p.rows[2][0].toDouble(), 870207777777777777974.0); // an integer past 64 bits
}

TEST(PacketCodec, EmptyPackets)
{
    // Neither fields nor rows.
    DataPacket none;
    expectSamePacket(none, protocol::readPacket(text(none)));
    DataPacket noRows;
    // Fields without rows, one of them with an empty name, which is allowed.
    noRows.fields = {field("A", ftString, 3), field("", ftInteger)};
    expectSamePacket(noRows, protocol::readPacket(text(noRows)));
    // Rows may be left out altogether.
    EXPECT_EQ(1u,
              protocol::readPacket(R"({"fields":[{"name":"A","type":"ftString"}]})").fields.size());
}

// Each text breaks one rule and must be refused with its own reason. Among the rules: the fields
// come before the rows, each row has as many values as there are fields, nothing follows the
// closing brace, and no member name is repeated.
TEST(PacketCodec, MalformedPacketsAreRefused)
{
    // The start of a packet with one integer column. The cases add the value of "rows" and the
    // closing brace, or leave them broken.
    const char* head = R"({"fields":[{"name":"N","type":"ftInteger","kind":"i4"}],"rows":)";
    const std::string json = "JSON mal formado", fields = "faltan los campos",
                      field = "campo mal formado",
                      width = "fila con un número de valores "
                              "distinto del de campos",
                      repeated = "miembro repetido";
    // The reason after "Paquete de datos no válido: ", or the whole text of a variant's fault.
    const std::pair<std::string, std::string> cases[] = {
        {"", json},
        {"[]", json},
        {R"({"rows":[]})", fields},
        {R"({"rows":[[1]],"fields":[{"name":"N","type":"ftInteger","kind":"i4"}]})", fields},
        {R"({"fields":{}})", fields},
        {R"({"fields":[{"name":"N","type":"ftNada"}]})", "tipo de campo desconocido"},
        {R"({"fields":[{"name":"N","type":"ftInteger","kind":"i99"}]})",
         "tipo de columna desconocido"},
        {R"({"fields":[{"type":"ftInteger"}]})", field},
        {R"({"fields":[{"name":"N"}]})", field},
        {R"({"fields":[{"name":"N","type":"ftInteger","size":"x"}]})", field},
        {R"({"fields":[{"name":"N","type":"ftInteger","size":[]}]})", field},
        {R"({"fields":[5]})", field},
        {R"({"fields":[{"name":"N","type":"ftUnknown"}],"rows":[[1]]})", "celda sin tipo"},
        {std::string(head) + "[[1,2]]}", width},
        {std::string(head) + "[[]]}", width},
        {std::string(head) + "[1]}", width},
        {std::string(head) + "[[\"uno\"]]}", "Valor variante no válido: entero esperado"},
        {std::string(head) + "[[4294967296]]}", "Valor variante no válido: entero fuera de rango"},
        {std::string(head) + "[[{}]]}", "celda mal formada"},
        {std::string(head) + "[[[\"nada\",1]]]}",
         "Valor variante no válido: tipo desconocido nada"},
        {std::string(head) + "{}}", "filas mal formadas"},
        {std::string(head) + "[[1]]", json},
        {std::string(head) + "[[1]]} x", json},
        // A document parser takes a NUL byte for the end of the text; JSON has no place for one.
        {std::string(head) + "[[1]]}" + std::string(1, '\0') + "x", json},
        {std::string(head) + "[[tru]]}", json},
        {std::string(head) + "[[nul]]}", json},
        {std::string(head) + "[[1]],\"x\":\"\\q\"}", json},
        // A repeated member name: a document parser keeps the last, so none is taken. Rows
        // given twice were read as one longer list.
        {std::string(head) + "[[1]],\"rows\":[[2]]}", repeated},
        {R"({"fields":[{"name":"N","type":"ftInteger","type":"ftNada","kind":"i4"}],"rows":[[1]]})",
         repeated},
        {R"({"fields":[{"name":"N","name":"M","type":"ftInteger","kind":"i4"}],"rows":[]})",
         repeated},
        {R"({"count":1,"count":2,"fields":[],"rows":[]})", repeated},
    };
    for (const auto& [c, reason] : cases) {
        // Only EOleError counts as a refusal; an exception of another type leaves the loop and
        // fails the test.
        try {
            protocol::readPacket(c);
            ADD_FAILURE() << "accepted: " << c;
        } catch (const rtl::EOleError& e) {
            const std::string text = e.message().toStdString();
            // The whole text is compared, so a correct refusal for the wrong reason also fails.
            EXPECT_TRUE(text == reason || text == "Paquete de datos no válido: " + reason)
                << c << "\n"
                << text;
        }
    }
}

// Reads a packet inside the server's reply: a good reply, an error reply, and broken ones where
// the message depends on whether the fault lies inside the packet or around it.
TEST(PacketCodec, RepliesAreReadAsAStream)
{
    DataPacket p;
    p.fields = {field("N", ftInteger)};
    p.rows = {{Variant(1)}, {Variant(2)}};
    // The packet's text is set in unchanged, just as the compact writer made it.
    const std::string ok = R"({"jsonrpc":"2.0","id":7,"result":{"packet":)" + text(p) + "}}";
    const auto reply = protocol::readPacketReply(ok);
    EXPECT_FALSE(reply.error);
    expectSamePacket(p, reply.packet);

    const auto err = protocol::readPacketReply(
        R"({"jsonrpc":"2.0","error":{"code":-32005,"message":"Proveedor desconocido: X"},"id":1})");
    // An error sent by the server is a normal result with its message, not an exception;
    // exceptions are for replies that cannot be read.
    EXPECT_TRUE(err.error);
    EXPECT_EQ(QStringLiteral("Proveedor desconocido: X"), err.message);

    // Outside the packet the reply as a whole is refused; inside it, the packet.
    const std::string whole = "Respuesta no válida del servidor de aplicaciones",
                      packet = "Paquete de datos no válido: ";
    // The same kind of fault gives either text according to its place: a stray comma in "x" after
    // the packet spoils the reply, one in "rows" the packet. A sound packet does not save a reply
    // with something wrong after it.
    const std::pair<std::string, std::string> bad[] = {
        {"", whole},
        {"[]", whole},
        {R"({"jsonrpc":"2.0","id":1})", whole},
        {R"({"result":5})", whole},
        {R"({"result":{}})", whole},
        {R"({"result":{"packet":3}})", packet + "se esperaba un objeto"},
        {R"({"id":1,"id":2,"result":{"packet":{"fields":[],"rows":[]}}})", whole},
        {R"({"result":{"packet":{"fields":[],"rows":[]},"packet":{}}})", whole},
        {R"({"result":{"packet":{"fields":[],"rows":[]}},"x":[1,]})", whole},
        {R"({"result":{"packet":{"fields":[],"rows":[[],]}}})", packet + "JSON mal formado"},
        {R"({"result":{"packet":{"fields":[]}}} {})", whole},
    };
    for (const auto& [body, text] : bad) {
        try {
            protocol::readPacketReply(body);
            ADD_FAILURE() << "accepted: " << body;
        } catch (const rtl::EOleError& e) {
            EXPECT_EQ(text, e.message().toStdString()) << body;
        }
    }
}

// Text that JSON cannot carry as it stands is escaped or replaced, so that the output stays valid
// UTF-8.
TEST(PacketCodec, WriterEscapesAndReplacesBadText)
{
    std::string out;
    protocol::JsonWriter w(out);
    w.string(std::string_view("a\"\\\x01\xff\xc3\xb1", 7)).ch(',');
    // Half a surrogate pair has no UTF-8 form and is replaced too. The sign of a negative zero is
    // kept, as -0.
    w.string(QString(QChar(0xD800)) + QStringLiteral("é")).ch(',').number(-0.0);
    EXPECT_EQ("\"a\\\"\\\\\\u0001\xef\xbf\xbd\xc3\xb1\",\"\xef\xbf\xbd\xc3\xa9\",-0", out);
}

} // namespace

namespace {

// Collects what a sink is handed.
struct CollectingSink : datacore::PacketSink {
    DataPacket got;
    // Lets a test tell that begin came exactly once, or not at all for an error reply.
    int begins = 0;
    void begin(const std::vector<datacore::DataPacketField>& fields, size_t) override
    {
        ++begins;
        got.fields = fields;
    }
    // Takes a copy and leaves the reader's vector as it was.
    void row(std::vector<Variant>& values) override { got.rows.push_back(values); }
};

// Wraps a packet's text in a successful reply without looking at it, so it serves for malformed
// packets as well.
std::string reply(const std::string& packet)
{
    return R"({"jsonrpc":"2.0","id":7,"result":{"packet":)" + packet + "}}";
}

// A reply read into a sink gives what the whole-packet reader gives, in every form it takes:
// plain cells, Null, tagged cells of another kind, members in another order, no rows.
TEST(PacketCodec, RepliesReadIntoASinkGiveTheSamePacket)
{
    const std::string forms[] = {
        text(everyType()),
        R"({"rows":[[1]],"count":1,"fields":[{"name":"N","type":"ftInteger","kind":"i4"}]})",
        R"({"count":2,"fields":[{"name":"N","type":"ftInteger","kind":"i4"}],"rows":[[1],[null]]})",
        R"({"fields":[{"name":"A","type":"ftString"}]})",
        R"({"fields":[{"name":"D","type":"ftFloat","kind":"r8"}],"rows":[["NaN"],[1],[18446744073709551615]]})",
        // A member name given twice: refused by both readers alike.
        R"({"fields":[{"name":"N","name":"M","type":"ftInteger","kind":"i4"}],"rows":[[1]]})",
    };
    for (const std::string& f : forms) {
        // Cut to 120 characters because the text of everyType is long.
        SCOPED_TRACE(f.substr(0, 120));
        // Declared outside the try because the comparison after it needs the packet.
        protocol::PacketReply whole;
        try {
            whole = protocol::readPacketReply(reply(f));
        } catch (const rtl::EOleError& e) {
            // Refused by both, with the same text.
            CollectingSink sink;
            try {
                protocol::readPacketReply(reply(f), sink);
                ADD_FAILURE() << "the sink reader accepted it";
            } catch (const rtl::EOleError& e2) {
                EXPECT_EQ(e.message(), e2.message());
            }
            // There is no packet to compare when the reply was refused.
            continue;
        }
        CollectingSink sink;
        const auto streamed = protocol::readPacketReply(reply(f), sink);
        EXPECT_FALSE(streamed.error);
        // Holds for a packet without rows too: the sink still learns its fields.
        EXPECT_EQ(sink.begins, 1);
        expectSamePacket(whole.packet, sink.got);
    }
    CollectingSink sink;
    const auto err = protocol::readPacketReply(
        R"({"jsonrpc":"2.0","error":{"code":-32005,"message":"Proveedor desconocido: X"},"id":1})",
        sink);
    EXPECT_TRUE(err.error);
    EXPECT_EQ(QStringLiteral("Proveedor desconocido: X"), err.message);
    // With an error reply there is no packet, so the sink must not be started.
    EXPECT_EQ(sink.begins, 0);
}

// A packet whose count comes after its rows: the sink is told about how many rows to make room
// for, from the bytes the first rows took, never fewer than it has had and not far too many.
TEST(PacketCodec, SinksAreToldTheRowsToComeWhenTheCountComesLast)
{
    // Also notes, at each call of expect, how many rows had arrived and how many were announced.
    struct ExpectingSink : CollectingSink {
        std::vector<std::pair<size_t, size_t>> told; // rows had, rows expected
        void expect(size_t rows) override { told.emplace_back(got.rows.size(), rows); }
    };
    // From a single row to 3000, so that the estimate is tried both with hardly any rows to go by
    // and with many still to come.
    for (const int rows : {1, 5, 3000}) {
        SCOPED_TRACE(rows);
        std::string p = R"({"fields":[{"name":"N","type":"ftInteger","kind":"i4"},)"
                        R"({"name":"T","type":"ftString","kind":"ustr"}],"rows":[)";
        // Starting at 100000 gives each number six digits, so the rows have equal length and their
        // number can be judged well from the bytes.
        for (int i = 0; i < rows; ++i)
            p += (i ? ",[" : "[") + std::to_string(100000 + i) + R"(,"texto"])";
        // The count stands after the rows, so it is not known while they are being read.
        p += "],\"count\":" + std::to_string(rows) + "}";
        ExpectingSink sink;
        protocol::readPacketReply(reply(p), sink);
        ASSERT_EQ(sink.got.rows.size(), size_t(rows));
        // Calling back() on an empty vector is not allowed, so at least one announcement must have
        // come.
        ASSERT_FALSE(sink.told.empty());
        for (const auto& [had, expected] : sink.told)
            EXPECT_GE(expected, had);
        // The last estimate must cover all the rows.
        EXPECT_GE(sink.told.back().second, size_t(rows));
        // Half as many again plus 16 is the most allowed: 17 for 1 row, 23 for 5 and 4516 for
        // 3000. The 16 leaves room where a few rows say little.
        EXPECT_LE(sink.told.back().second, size_t(rows) * 3 / 2 + 16);
    }
}

// Each bad packet is read whole first to learn the text of its refusal, and the sink reader must
// then refuse it with the same text.
TEST(PacketCodec, MalformedRepliesIntoASinkAreRefusedAsWhole)
{
    // In the cases built on this start the first row is good and the fault comes later, when a
    // streaming reader may already have handed a row over.
    const char* head = R"({"fields":[{"name":"N","type":"ftInteger","kind":"i4"}],"rows":)";
    const std::string cases[] = {
        R"({"fields":[{"name":"N","type":"ftNada"}]})",
        R"({"fields":[{"name":"N","type":"ftUnknown"}],"rows":[[1]]})",
        std::string(head) + "[[1],[1,2]]}",
        std::string(head) + "[[1],[\"uno\"]]}",
        std::string(head) + "[[1],[4294967296]]}",
        std::string(head) + "[[1],[[\"nada\",1]]]}",
        std::string(head) + "[[1]]",
    };
    for (const auto& c : cases) {
        // Stays empty if the whole-packet reader accepts the text, which the check after the try
        // reports.
        std::string want;
        try {
            protocol::readPacketReply(reply(c));
        } catch (const rtl::EOleError& e) {
            want = e.message().toStdString();
        }
        EXPECT_FALSE(want.empty()) << c;
        // What the sink received before the refusal is not checked; only the refusal counts here.
        CollectingSink sink;
        try {
            protocol::readPacketReply(reply(c), sink);
            ADD_FAILURE() << c;
        } catch (const rtl::EOleError& e) {
            EXPECT_EQ(want, e.message().toStdString()) << c;
        }
    }
}

} // namespace
