// SClientDataSet in remote mode: rows, field metadata, command text and parameters travel
// through SDCOMConnection to a provider of the server.
#include <gtest/gtest.h>

#include "host/data/sclientdataset.h"
#include "server_fixture.h"

namespace {

TEST(RemoteDataSet, OpensThroughTheProvider)
{
    testsrv::TestServer server;
    auto c = server.connection();
    rtl::Variant out;
    QString text;
    ASSERT_EQ(0, testsrv::programLogin(*c, testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                       out, text));
    SClientDataSet cds;
    cds.setRemoteServer(c.get());
    cds.setProviderName(QStringLiteral("DtsPTest"));
    cds.setCommandText(QStringLiteral("SELECT * FROM PRUEBA\nWHERE X = :N"));
    cds.params().createParam(ftInteger, QStringLiteral("N")).setAsInteger(3);
    cds.open();
    ASSERT_EQ(3, cds.recordCount());
    cds.first();
    EXPECT_EQ(1, cds.fieldByName(QStringLiteral("ID"))->asInteger());
    EXPECT_EQ(QStringLiteral("Fila 1"), cds.fieldByName(QStringLiteral("NOMBRE"))->asString());
    EXPECT_EQ(12345, cds.fieldByName(QStringLiteral("VALOR"))->asCurrency().scaled());
    EXPECT_EQ(QStringLiteral("SELECT * FROM PRUEBA\nWHERE X = :N"),
              cds.fieldByName(QStringLiteral("SQL"))->asString());
    cds.next();
    EXPECT_EQ(QStringLiteral("Fila 2"), cds.fieldByName(QStringLiteral("NOMBRE"))->asString());

    cds.close();
    cds.paramByName(QStringLiteral("N")).setAsInteger(0);
    cds.open();
    EXPECT_TRUE(cds.isEmpty());
}

} // namespace

namespace {

// A row provider's reply streamed in blocks (the client takes it as lines) holds what the same
// reply in one piece holds (what a client that asks for no stream gets), from none to many
// blocks of rows.
TEST(RemoteDataSet, StreamedRowsMatchTheReplyInOnePiece)
{
    testsrv::TestServer server;
    auto c = server.connection();
    rtl::Variant out;
    QString text;
    ASSERT_EQ(0, testsrv::programLogin(*c, testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                       out, text));
    for (int n : {0, 1, 20000}) {
        SCOPED_TRACE(n);
        SClientDataSet cds;
        cds.setRemoteServer(c.get());
        cds.setProviderName(QStringLiteral("DtsPTestFilas"));
        cds.params().createParam(ftInteger, QStringLiteral("N")).setAsInteger(n);
        cds.open();
        ASSERT_EQ(n, cds.recordCount());
        TParams params;
        params.createParam(ftInteger, QStringLiteral("N")).setAsInteger(n);
        const hostfw::DataPacket whole = c->fetch(QStringLiteral("DtsPTestFilas"), {}, params);
        ASSERT_EQ(size_t(n), whole.rows.size());
        ASSERT_EQ(3u, whole.fields.size());
        for (int r = 0; r < n; r += std::max(1, n / 97)) {
            cds.setRecNo(r + 1);
            ASSERT_EQ(r + 1, cds.fieldByName(QStringLiteral("ID"))->asInteger());
            EXPECT_EQ(whole.rows[size_t(r)][1].toString(),
                      cds.fieldByName(QStringLiteral("NOMBRE"))->asString());
            const rtl::Variant& value = whole.rows[size_t(r)][2];
            ASSERT_EQ(value.isNull(), cds.fieldByName(QStringLiteral("VALOR"))->isNull());
            if (!value.isNull()) {
                EXPECT_EQ(value.toCurrency().scaled(),
                          cds.fieldByName(QStringLiteral("VALOR"))->asCurrency().scaled());
            }
        }
    }
}

// A provider that fails before its first block answers with the error reply; one that fails
// after blocks went out ends the stream with its error. Either way the open raises the
// server's text, leaves the dataset closed, and the connection serves the next call.
TEST(RemoteDataSet, AProviderFailingMidStreamRaisesItsTextAndTheConnectionGoesOn)
{
    testsrv::TestServer server;
    auto c = server.connection();
    rtl::Variant out;
    QString text;
    ASSERT_EQ(0, testsrv::programLogin(*c, testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                       out, text));
    for (int failAfter : {0, 10, 15000}) {
        SCOPED_TRACE(failAfter);
        SClientDataSet cds;
        cds.setRemoteServer(c.get());
        cds.setProviderName(QStringLiteral("DtsPTestFilas"));
        cds.params().createParam(ftInteger, QStringLiteral("N")).setAsInteger(20000);
        cds.params().createParam(ftInteger, QStringLiteral("FALLA")).setAsInteger(failAfter);
        try {
            cds.open();
            ADD_FAILURE() << "opened";
        } catch (const rtl::EOleError& e) {
            EXPECT_EQ(QStringLiteral("Error de prueba: cursor perdido"), e.message());
        }
        EXPECT_FALSE(cds.active());
        rtl::Variant echo(QStringLiteral("sigue"));
        EXPECT_EQ(QStringLiteral("sigue"),
                  c->appServer().call(QStringLiteral("TestEcho"), echo).toString());
    }
}

} // namespace
