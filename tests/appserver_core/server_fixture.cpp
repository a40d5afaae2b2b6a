/*
 * Builds the server the tests talk to and supplies the test methods and providers it answers with.
 * The TestServer constructor picks a database, fills in the sign-in data, registers the methods
 * and providers, and starts the server last, so a client that connects finds them in place. One
 * provider returns a finished packet and the other writes its rows one at a time to a PacketRows.
 * Both take their row count from the parameter N.
 */
#include "server_fixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "appserver/core/testecho.h"
#include "protocol/datapacket_json.h"
#include "protocol/packet_rows.h"
#include "rtl/errors.h"
#include "tests/support/harness/pg_env.h"

namespace testsrv {

namespace {

appserver::DataPacket testPacket(appserver::Session&, const QString& commandText,
                                 const appserver::ProviderParams& p)
{
    // The command text comes back in the SQL cell of the first row, so a test can check that it
    // arrived unchanged, line breaks included.
    appserver::DataPacket packet;
    packet.fields = {{QStringLiteral("ID"), ftInteger, 0, true, false},
                     {QStringLiteral("NOMBRE"), ftString, 20, false, false},
                     {QStringLiteral("VALOR"), ftCurrency, 0, false, false},
                     {QStringLiteral("SQL"), ftString, 200, false, false}};
    const int n = p.value(QStringLiteral("N")).toInt();
    // With N = 3 the scaled values of VALOR are 12345, 24690 and 37035. With N = 0 the packet has
    // its fields and no rows.
    for (int i = 1; i <= n; ++i)
        packet.rows.push_back({rtl::Variant(i), rtl::Variant(QStringLiteral("Fila %1").arg(i)),
                               rtl::Variant(rtl::Currency::fromScaled(i * 12345)),
                               i == 1 ? rtl::Variant(commandText) : rtl::Variant::null()});
    return packet;
}

// N rows written one by one; with FALLA = k, the provider fails after its k-th row.
void testRows(appserver::Session&, const QString&, const appserver::ProviderParams& p,
              protocol::PacketRows& rows)
{
    static const std::vector<datacore::DataPacketField> fields = {
        {QStringLiteral("ID"), ftInteger, 0, true, false},
        {QStringLiteral("NOMBRE"), ftString, 40, false, false},
        {QStringLiteral("VALOR"), ftCurrency, 0, false, false}};
    const int n = p.value(QStringLiteral("N")).toInt();
    const rtl::Variant* fails = p.find(QStringLiteral("FALLA"));
    // Without FALLA this is -1, which i - 1 never equals since i starts at 1.
    const int failAfter = fails ? fails->toInt() : -1;
    std::vector<quint16> kinds;
    // kinds is empty until begin has run, and the loop reads kinds[2] for the VALOR cell.
    rows.begin(fields, kinds);
    for (int i = 1; i <= n; ++i) {
        // Checked before the row is written: FALLA = 0 fails with no row out, FALLA = 10 fails at
        // i = 11 after ten rows.
        if (i - 1 == failAfter)
            throw rtl::EDatabaseError(QStringLiteral("Error de prueba: cursor perdido"));
        protocol::JsonWriter& w = rows.row();
        w.integer(i).ch(',').string(QStringLiteral("Fila %1 con ñ").arg(i)).ch(',');
        // Rows 7, 14, 21 and so on carry a null, so both kinds of cell go through the stream.
        protocol::writePacketCell(w,
                                  i % 7 ? rtl::Variant(rtl::Currency::fromScaled(i * 12345))
                                        : rtl::Variant::null(),
                                  kinds[2]);
        rows.rowEnd();
    }
    rows.end();
}

} // namespace

appserver::ServerOptions TestServer::defaultOptions()
{
    appserver::ServerOptions o;
    // Port 0 lets the system choose a free port, so several servers can run in one test.
    o.port = 0;
    o.threads = 8;
    o.loginDelayBase = std::chrono::milliseconds(10);
    o.loginDelayCap = std::chrono::milliseconds(160);
    return o;
}

TestServer::TestServer(const QString& pgDatabase, appserver::ServerOptions options)
{
    QString url;
    if (pgDatabase.isEmpty()) {
        // file_ is declared before server_ and so destroyed after it: the database outlasts the
        // server that uses it.
        file_ = std::make_unique<harness::ServerDatabase>(false, QStringLiteral("server.sqlite"));
        url = file_->url();
    } else {
        url = harness::pgUrl(pgDatabase);
    }
    server_ = std::make_unique<harness::InProcessServer>(url);
    fillSignInData(server_->database());

    appserver::Registry& registry = server_->registry();
    appserver::registerTestEcho(registry);
    registry.addMethod(QStringLiteral("TestSwap"), [](appserver::Session&, rtl::VariantList& a) {
        if (a.size() >= 2)
            std::swap(a[0], a[1]);
        return rtl::Variant(int(a.size()));
    });
    registry.addMethod(
        QStringLiteral("TestFails"), [](appserver::Session&, rtl::VariantList&) -> rtl::Variant {
            throw rtl::EDatabaseError(QStringLiteral("Error de prueba: tabla bloqueada"));
        });
    registry.addMethod(QStringLiteral("TestCompany"),
                       [](appserver::Session& s, rtl::VariantList& a) {
                           s.authorizeCompany(a.at(0).toInt());
                           return rtl::Variant(s.company());
                       });
    // A long call: waits the given milliseconds (bounded) and answers them.
    registry.addMethod(QStringLiteral("TestWait"), [](appserver::Session&, rtl::VariantList& a) {
        // An argument of 600 stays 600, 9000 becomes 5000 and -1 becomes 0. The answer is the
        // bounded value.
        const int ms = std::clamp(a.at(0).toInt(), 0, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return rtl::Variant(ms);
    });
    registry.addProvider(QStringLiteral("DtsPTest"), testPacket);
    registry.addRowProvider(QStringLiteral("DtsPTestFilas"), testRows);
    // The log stays as the test program has it.
    server_->start(options, true);
}

} // namespace testsrv
