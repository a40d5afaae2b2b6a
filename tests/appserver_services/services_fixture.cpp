#include "services_fixture.h"

#include <map>
#include <stdexcept>

#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include "appserver/core/log.h"
#include "protocol/messages.h"
#include "appserver/services/demo/demo_data.h"
#include "rtl/errors.h"
#include "support/testenv.h"
#include "tests/support/signin.h"

namespace svctest {

namespace {

std::map<bool, std::unique_ptr<ServicesServer>>& servers()
{
    static std::map<bool, std::unique_ptr<ServicesServer>> s;
    return s;
}

class StopServers : public ::testing::Environment {
public:
    void TearDown() override { servers().clear(); }
};
const auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopServers);

} // namespace

void exec(QSqlDatabase db, const QString& sql, const QVariantList& values)
{
    QSqlQuery q(db);
    if (values.isEmpty()) {  // DDL cannot be prepared on PostgreSQL
        if (!q.exec(sql))
            throw std::runtime_error(QString(sql + u' ' + q.lastError().text()).toStdString());
        return;
    }
    if (!q.prepare(sql))
        throw std::runtime_error(QString(sql + u' ' + q.lastError().text()).toStdString());
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (!q.exec())
        throw std::runtime_error(QString(sql + u' ' + q.lastError().text()).toStdString());
}

qint64 count(QSqlDatabase db, const QString& sql, const QVariantList& values)
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throw std::runtime_error(QString(sql + u' ' + q.lastError().text()).toStdString());
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (!q.exec() || !q.next())
        throw std::runtime_error(QString(sql + u' ' + q.lastError().text()).toStdString());
    return q.value(0).toLongLong();
}

ServicesServer::ServicesServer(bool pg) : pg_(pg)
{
    if (pg) {
        const auto s = testenv::pgServer();
        database_ = std::make_unique<appserver::Database>(appserver::DatabaseUrl::parse(
            QStringLiteral("postgres://%1@%2:%3/%4")
                .arg(s.user, s.host)
                .arg(s.port)
                .arg(testenv::createPgDatabase(QStringLiteral("svc")))));
    } else {
        database_ = std::make_unique<appserver::Database>(
            appserver::DatabaseUrl::parse(dir_.filePath(QStringLiteral("services.sqlite"))));
    }
    appserver::registerServices(registry_);
    database_->ensureSchema();
    QSqlDatabase c = database_->threadConnection();
    appsrv::demo::DemoOptions o;
    o.loans = 400;
    o.employees = 60;
    o.password = kPassword;
    if (!registry_.seed())
        throw std::runtime_error("no seed hook registered");
    // The hook reads its sizes from the environment; the tests want their own.
    appsrv::demo::seedDemoData(c, database_->kind(), o);
    exec(c, QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, HAS_CLAV, TIP_USUA, "
                           "EST_USUA) SELECT 'OTRO', 'OTRO USUARIO', HAS_CLAV, 'U', 'A' "
                           "FROM GN_USUAR WHERE COD_USUA = 'DEMO    '"));
    exec(c, QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES ('OTRO', 1)"));

    appserver::setLogEnabled(false);
    appserver::ServerOptions options;
    options.port = 0;
    options.threads = 8;
    options.loginDelayBase = std::chrono::milliseconds(5);
    options.loginDelayCap = std::chrono::milliseconds(20);
    server_ = std::make_unique<appserver::Server>(options, registry_, database_.get());
    server_->start();
}

ServicesServer::~ServicesServer()
{
    server_->stop();
}

std::unique_ptr<hostfw::SDCOMConnection> ServicesServer::connection() const
{
    auto c = std::make_unique<hostfw::SDCOMConnection>();
    c->setComputerName(computerName());
    c->setServerGUID(QLatin1String(protocol::kClassicServer.classId));
    c->setServerName(QLatin1String(protocol::kClassicServer.progId));
    return c;
}

std::unique_ptr<hostfw::SDCOMConnection> ServicesServer::signedIn(int company, const QString& user,
                                                                  const QString& program) const
{
    auto c = connection();
    testsignin::signIn(*c, testsignin::loginArray(user, kPassword, company, program));
    return c;
}

ServicesServer& sharedServer(bool pg)
{
    auto& s = servers()[pg];
    if (!s)
        s = std::make_unique<ServicesServer>(pg);
    return *s;
}

} // namespace svctest

namespace svctest {

void OnBackend::SetUp()
{
    if (GetParam() && !testenv::pgServer().available())
        GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)";
    srv = &sharedServer(GetParam());
}

std::string backendName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "PG" : "SQLite";
}

} // namespace svctest
