// Provider replies sent as lines: written in blocks by the row writer and read line by line as
// the bytes come (in any pieces), they give the packet the one-piece reply gives; malformed or
// cut line sequences are refused with the reader's texts; peers that send the reply in one
// piece, or lines with a length, are read too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "protocol/client.h"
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
        if (k.blockBytes < 100 && k.rows > 1) {
            EXPECT_GE(blocks, k.rows / 2); // a block as soon as a row or two fill it
        }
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

// A peer on loopback answering with canned replies: one that predates streamed replies (the
// reply in one piece whatever the client accepts), and one whose lines come with a length
// (as a proxy that gathers chunks sends them). It notes the requests' heads.
namespace {

class CannedPeer {
public:
    CannedPeer(std::string contentType, std::string providerBody)
        : type_(std::move(contentType)), provider_(std::move(providerBody))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~CannedPeer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    const std::string& heads() const { return heads_; }

private:
    void serve()
    {
        const int s = ::accept(listener_, nullptr, nullptr);
        if (s < 0)
            return;
        std::string in;
        char buf[4096];
        for (;;) {
            const size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::read(s, buf, sizeof buf);
                if (n <= 0)
                    break;
                in.append(buf, size_t(n));
                continue;
            }
            const std::string head = in.substr(0, end);
            const size_t at = head.find("Content-Length: ");
            const size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
            while (in.size() < end + 4 + length) {
                const ssize_t n = ::read(s, buf, sizeof buf);
                if (n <= 0)
                    break;
                in.append(buf, size_t(n));
            }
            const std::string body = in.substr(end + 4, length);
            in.erase(0, end + 4 + length);
            heads_ += head + "\n";
            const bool connect = body.find("\"method\":\"connect\"") != std::string::npos;
            const std::string reply =
                connect ? R"({"jsonrpc":"2.0","id":1,"result":{"token":"t","server":"x"}})"
                        : provider_;
            const std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " +
                                    (connect ? std::string("application/json") : type_) +
                                    "\r\nContent-Length: " + std::to_string(reply.size()) +
                                    "\r\n\r\n" + reply;
            if (::write(s, out.data(), out.size()) != ssize_t(out.size()))
                break;
        }
        ::close(s);
    }
    std::string type_;
    std::string provider_;
    int listener_ = -1;
    int port_ = 0;
    std::string heads_;
    std::thread thread_;
};

TEST(PacketLines, PeersThatSendNoChunkedLinesAreReadAsWell)
{
    const DataPacket p = sample(40);
    std::string packet;
    protocol::JsonWriter w(packet);
    protocol::writePacket(w, p);
    struct Case {
        const char* type;
        std::string body;
    };
    const Case cases[] = {
        {"application/json", R"({"jsonrpc":"2.0","id":2,"result":{"packet":)" + packet + "}}"},
        {"application/x-ndjson", lines(p, 256)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        CannedPeer peer(k.type, k.body);
        protocol::Endpoint e;
        e.port = peer.port();
        {
            protocol::Client c(e);
            c.connect(QStringLiteral("{X}"), QStringLiteral("X.Y"));
            CollectingSink sink;
            c.provider(QStringLiteral("DtsPBpDecom"), QString(), {}, sink);
            expectSame(p, sink.got);
        }
        // The client named the streamed type for the provider only.
        const std::string& heads = peer.heads();
        const size_t second = heads.find("POST", 1);
        ASSERT_NE(std::string::npos, second);
        EXPECT_EQ(std::string::npos, heads.substr(0, second).find("x-ndjson"));
        EXPECT_NE(std::string::npos, heads.find("Accept: application/x-ndjson", second));
    }
}

} // namespace
