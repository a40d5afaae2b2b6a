#include "server_fixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>
#include <sodium.h>

#include "appserver/core/testecho.h"
#include "protocol/messages.h"
#include "support/testenv.h"

namespace testsrv {

namespace {

QString fastHash(const QString& password)
{
    // Minimum cost: the tests check the sign-in rules, not the hash strength.
    char out[crypto_pwhash_STRBYTES];
    const QByteArray p = password.toUtf8();
    if (crypto_pwhash_str(out, p.constData(), quint64(p.size()), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0)
        throw std::runtime_error("crypto_pwhash_str failed");
    return QString::fromLatin1(out);
}

void exec(QSqlDatabase db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throw std::runtime_error(q.lastError().text().toStdString());
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (!q.exec())
        throw std::runtime_error(QString(sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
}

appserver::DataPacket testPacket(appserver::Session&, const QString& commandText, const appserver::ProviderParams& p)
{
    appserver::DataPacket packet;
    packet.fields = {{QStringLiteral("ID"), ftInteger, 0, true, false},
                     {QStringLiteral("NOMBRE"), ftString, 20, false, false},
                     {QStringLiteral("VALOR"), ftCurrency, 0, false, false},
                     {QStringLiteral("SQL"), ftString, 200, false, false}};
    const int n = p.value(QStringLiteral("N")).toInt();
    for (int i = 1; i <= n; ++i)
        packet.rows.push_back({rtl::Variant(i), rtl::Variant(QStringLiteral("Fila %1").arg(i)),
                               rtl::Variant(rtl::Currency::fromScaled(i * 12345)),
                               i == 1 ? rtl::Variant(commandText) : rtl::Variant::null()});
    return packet;
}

} // namespace

void fillSignInData(const appserver::Database& db)
{
    db.ensureSchema();
    QSqlDatabase c = db.threadConnection();
    exec(c, QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES (?, ?)"),
         {QStringLiteral("NBPDECOM"), QStringLiteral("Desembolsos Complementarios")});
    for (int company : {1, 2, 7})
        exec(c, QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (?, ?)"),
             {QVariant(company), QStringLiteral("Empresa %1").arg(company)});
    const struct {
        const char* code;
        QString password;
        const char* state;
        std::vector<int> companies;
    } users[] = {
        {"ANA     ", kAnaPassword, "A", {1, 2}},
        {"BETO", kBetoPassword, "A", {2}},
        {"INACT", kAnaPassword, "I", {1}},
    };
    for (const auto& u : users) {
        exec(c,
             QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, HAS_CLAV, TIP_USUA, "
                            "EST_USUA) VALUES (?, ?, ?, 'U', ?)"),
             {QString::fromLatin1(u.code), QString(QStringLiteral("Usuario ") + QLatin1String(u.code)),
              fastHash(u.password), QString::fromLatin1(u.state)});
        for (int company : u.companies)
            exec(c, QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES (?, ?)"),
                 {QString::fromLatin1(u.code), QVariant(company)});
    }
}

appserver::ServerOptions TestServer::defaultOptions()
{
    appserver::ServerOptions o;
    o.port = 0;
    o.threads = 8;
    o.loginDelayBase = std::chrono::milliseconds(10);
    o.loginDelayCap = std::chrono::milliseconds(160);
    return o;
}

TestServer::TestServer(const QString& pgDatabase, appserver::ServerOptions options)
{
    if (pgDatabase.isEmpty()) {
        db_ = std::make_unique<appserver::Database>(
            appserver::DatabaseUrl::parse(dir_.filePath(QStringLiteral("server.sqlite"))));
    } else {
        const auto pg = testenv::pgServer();
        db_ = std::make_unique<appserver::Database>(appserver::DatabaseUrl::parse(
            QStringLiteral("postgres://%1@%2:%3/%4").arg(pg.user, pg.host).arg(pg.port)
                .arg(pgDatabase)));
    }
    fillSignInData(*db_);

    appserver::registerTestEcho(registry_);
    registry_.addMethod(QStringLiteral("TestSwap"), [](appserver::Session&, rtl::VariantList& a) {
        if (a.size() >= 2)
            std::swap(a[0], a[1]);
        return rtl::Variant(int(a.size()));
    });
    registry_.addMethod(QStringLiteral("TestFails"), [](appserver::Session&, rtl::VariantList&)
                            -> rtl::Variant {
        throw rtl::EDatabaseError(QStringLiteral("Error de prueba: tabla bloqueada"));
    });
    registry_.addMethod(QStringLiteral("TestCompany"), [](appserver::Session& s,
                                                          rtl::VariantList& a) {
        s.authorizeCompany(a.at(0).toInt());
        return rtl::Variant(s.company());
    });
    // A long call: waits the given milliseconds (bounded) and answers them.
    registry_.addMethod(QStringLiteral("TestWait"), [](appserver::Session&, rtl::VariantList& a) {
        const int ms = std::clamp(a.at(0).toInt(), 0, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return rtl::Variant(ms);
    });
    registry_.addProvider(QStringLiteral("DtsPTest"), testPacket);
    server_ = std::make_unique<appserver::Server>(options, registry_, db_.get());
    server_->start();
}

TestServer::~TestServer()
{
    server_->stop();
}

std::unique_ptr<hostfw::SDCOMConnection> TestServer::connection() const
{
    auto c = std::make_unique<hostfw::SDCOMConnection>();
    c->setComputerName(computerName());
    c->setServerGUID(QLatin1String(protocol::kClassicServer.classId));
    c->setServerName(QLatin1String(protocol::kClassicServer.progId));
    return c;
}

} // namespace testsrv
