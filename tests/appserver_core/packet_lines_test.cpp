// Provider replies sent as lines: written in blocks by the row writer and read line by line as
// the bytes come (in any pieces), they give the packet the one-piece reply gives; malformed or
// cut line sequences are refused with the reader's texts.
#include <gtest/gtest.h>

#include "protocol/datapacket_json.h"
#include "protocol/json_writer.h"
#include "protocol/messages.h"
#include "protocol/packet_lines.h"
#include "protocol/packet_rows.h"
#include "protocol/variant_json.h"
#include "rtl/errors.h"

namespace {

using datacore::DataPacket;
using rtl::Variant;

struct CollectingSink : datacore::PacketSink {
    DataPacket got;
    int begins = 0;
    void begin(const std::vector<datacore::DataPacketField>& fields, size_t) override
    {
        ++begins;
        got.fields = fields;
    }
    void row(std::vector<Variant>& values) override { got.rows.push_back(values); }
};

struct Blocks : protocol::LineBlockSink {
    std::string text;
    int count = 0;
    void block(std::string& t) override
    {
        ++count;
        text += t;
    }
};

// Plain cells, Null, a value of another kind (tagged), text that needs escaping (a line end
// among it), and a column without a kind.
DataPacket sample(int rows)
{
    DataPacket p;
    p.fields = {{"ID", ftInteger},
                {"NOMBRE", ftString, 30},
                {"IMPORTE", ftCurrency},
                {"FECHA", ftDateTime},
                {"RARO", ftUnknown}};
    for (int i = 0; i < rows; ++i)
        p.rows.push_back({Variant(i), Variant(QStringLiteral("fila %1\nñandú \"%1\"").arg(i)),
                          i % 3 ? Variant(rtl::Currency::fromScaled(i * 10001)) : Variant::null(),
                          i % 5 ? Variant::fromDate(45000.25 + i) : Variant(qint64(i) << 40),
                          Variant(i % 2 == 0)});
    return p;
}

void writeRows(protocol::PacketRows& rows, const DataPacket& p)
{
    std::vector<quint16> kinds;
    rows.begin(p.fields, kinds);
    for (const auto& r : p.rows) {
        protocol::JsonWriter& w = rows.row();
        for (size_t c = 0; c < r.size(); ++c) {
            if (c)
                w.ch(',');
            protocol::writePacketCell(w, r[c], kinds[c]);
        }
        rows.rowEnd();
    }
    rows.end();
}

// The lines of a streamed reply of p, in blocks of about blockBytes.
std::string lines(const DataPacket& p, size_t blockBytes, int* blocks = nullptr)
{
    std::string out;
    protocol::JsonWriter w(out);
    Blocks sink;
    protocol::PacketRows rows(w, sink, blockBytes);
    writeRows(rows, p);
    sink.text += out; // the last block goes with the end
    if (blocks)
        *blocks = sink.count;
    return sink.text;
}

// Reads text handed over in pieces of the given size (0: at once).
protocol::PacketReply readLines(const std::string& text, size_t piece, CollectingSink& sink)
{
    protocol::PacketLines reader(sink);
    const size_t step = piece ? piece : text.size() + 1;
    for (size_t at = 0; at < text.size(); at += step) {
        reader.put(std::string_view(text).substr(at, step));
        reader.take();
    }
    return reader.finish();
}

std::string tagged(const Variant& v)
{
    return protocol::dump(protocol::toJson(v));
}

void expectSame(const DataPacket& a, const DataPacket& b)
{
    ASSERT_EQ(a.fields.size(), b.fields.size());
    for (size_t i = 0; i < a.fields.size(); ++i) {
        EXPECT_EQ(a.fields[i].name, b.fields[i].name);
        EXPECT_EQ(a.fields[i].type, b.fields[i].type);
        EXPECT_EQ(a.fields[i].size, b.fields[i].size);
    }
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (size_t r = 0; r < a.rows.size(); ++r)
        for (size_t c = 0; c < a.fields.size(); ++c)
            EXPECT_EQ(tagged(a.rows[r][c]), tagged(b.rows[r][c])) << "row " << r << " col " << c;
}

TEST(PacketLines, StreamedRowsReadBackAsTheOnePieceReply)
{
    struct Case {
        int rows;
        size_t blockBytes;
        size_t piece;
    };
    const Case cases[] = {{0, 64, 0},   {1, 64, 1},     {3, 1, 5},       {3, 1 << 20, 0},
                          {500, 64, 7}, {500, 4096, 0}, {500, 300, 4096}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.rows << " rows, blocks of " << k.blockBytes << ", pieces of " << k.piece);
        const DataPacket p = sample(k.rows);
        // The same writer in one piece: what an old client reads.
        std::string whole;
        protocol::JsonWriter w(whole);
        protocol::PacketRows rows(w);
        writeRows(rows, p);
        expectSame(p, protocol::readPacket(whole));

        int blocks = 0;
        const std::string text = lines(p, k.blockBytes, &blocks);
        if (k.blockBytes < 100 && k.rows > 1)
            EXPECT_GE(blocks, k.rows / 2); // a block as soon as a row or two fill it
        CollectingSink sink;
        const protocol::PacketReply reply = readLines(text, k.piece, sink);
        EXPECT_FALSE(reply.error);
        EXPECT_EQ(1, sink.begins);
        expectSame(p, sink.got);
        EXPECT_EQ(p.fields.size(), reply.packet.fields.size());
    }
}

TEST(PacketLines, MalformedOrCutLinesAreRefused)
{
    const std::string head = R"({"fields":[{"name":"N","type":"ftInteger","kind":"i4"}]})"
                             "\n";
    const QString badPacket = QStringLiteral("Paquete de datos no válido: ");
    const QString badReply = QStringLiteral("Respuesta no válida del servidor de aplicaciones");
    struct Case {
        std::string text;
        QString message;
    };
    const Case cases[] = {
        {"", badReply},                                // nothing at all
        {head, badReply},                              // cut after the head
        {head + "[[1],[2]]\n", badReply},              // cut before the end
        {head + "[[1],[2]]\n{\"count\":2}", badReply}, // the end without its line end
        {head + "[[1],[2]]\n{\"count\":3}\n", badPacket + "faltan filas"},
        {head + "[[1]]\n{\"count\":1}\n[[2]]\n", badPacket + "datos tras el final"},
        {"[[1]]\n" + head + "{\"count\":1}\n", badReply}, // rows before the head
        {"{\"rows\":[]}\n{\"count\":0}\n", badPacket + "faltan los campos"},
        {head + "[[1,2]]\n{\"count\":1}\n", badPacket + "fila con un número de valores "
                                                        "distinto del de campos"},
        {head + "[[1],[2]\n{\"count\":2}\n", badPacket + "JSON mal formado"},
        {head + "\n{\"count\":0}\n", badPacket + "JSON mal formado"}, // an empty line
        {head + "7\n{\"count\":0}\n", badPacket + "línea mal formada"},
        {head + "{}\n", badReply},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        for (size_t piece : {size_t(0), size_t(3)}) {
            CollectingSink sink;
            try {
                readLines(k.text, piece, sink);
                ADD_FAILURE() << "accepted";
            } catch (const rtl::EOleError& e) {
                EXPECT_EQ(k.message, e.message());
            }
        }
    }
}

TEST(PacketLines, AnErrorLineEndsTheReplyWithTheServersText)
{
    const std::string text = R"({"fields":[{"name":"N","type":"ftInteger","kind":"i4"}]})"
                             "\n[[1],[2]]\n"
                             R"({"error":{"code":-32010,"message":"Error de prueba: sin cursor"}})"
                             "\n";
    CollectingSink sink;
    const protocol::PacketReply reply = readLines(text, 0, sink);
    EXPECT_TRUE(reply.error);
    EXPECT_EQ(QStringLiteral("Error de prueba: sin cursor"), reply.message);
    EXPECT_EQ(2u, sink.got.rows.size());
}

} // namespace
