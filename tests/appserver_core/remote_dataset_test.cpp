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
