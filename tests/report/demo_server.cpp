#include "tests/report/demo_server.h"

#include "appserver/core/log.h"
#include "protocol/messages.h"
#include "appserver/services/demo/demo_data.h"
#include "rtl/errors.h"
#include "tests/support/signin.h"

namespace rpttest {

DemoServer::DemoServer(const QString& pgHost, int pgPort, const QString& pgUser,
                       const QString& pgDatabase)
{
    if (!dir_.isValid())
        throw rtl::EInOutError(QStringLiteral("No se pudo crear la carpeta temporal"));
    database_ = std::make_unique<appserver::Database>(appserver::DatabaseUrl::parse(
        pgDatabase.isEmpty() ? dir_.filePath(QStringLiteral("demo.sqlite"))
                             : QStringLiteral("postgres://%1@%2:%3/%4")
                                   .arg(pgUser, pgHost)
                                   .arg(pgPort)
                                   .arg(pgDatabase)));
    appserver::registerServices(registry_);
    if (database_->ensureSchema()) {
        QSqlDatabase c = database_->threadConnection();
        if (!registry_.seed())
            throw rtl::Exception(QStringLiteral("No hay datos de demostración registrados"));
        registry_.seed()(c, database_->kind());
    }
    appserver::setLogEnabled(false);
    appserver::ServerOptions options;
    options.port = 0;
    options.threads = 4;
    server_ = std::make_unique<appserver::Server>(options, registry_, database_.get());
    server_->start();
}

DemoServer::~DemoServer()
{
    server_->stop();
}

QString DemoServer::computerName() const
{
    return QStringLiteral("127.0.0.1:%1").arg(server_->port());
}

QString DemoServer::demoUser()
{
    return appsrv::demo::DemoOptions::fromEnvironment().user;
}

QString DemoServer::demoPassword()
{
    const QString p = appsrv::demo::DemoOptions::fromEnvironment().password;
    return p.isEmpty() ? appsrv::demo::defaultDemoPassword() : p;
}

std::unique_ptr<hostfw::SDCOMConnection> DemoServer::signIn(int company, const QString& user,
                                                            const QString& password,
                                                            const QString& program) const
{
    auto c = std::make_unique<hostfw::SDCOMConnection>();
    c->setComputerName(computerName());
    c->setServerGUID(QLatin1String(protocol::kClassicServer.classId));
    c->setServerName(QLatin1String(protocol::kClassicServer.progId));
    testsignin::signIn(*c, testsignin::loginArray(user, password, company, program));
    return c;
}

std::unique_ptr<SDatabase> DemoServer::logDatabase() const
{
    const appserver::DatabaseUrl& u = database_->url();
    auto db = std::make_unique<SDatabase>();
    db->setDriverID(u.kind);
    if (u.kind == QLatin1String("PG")) {
        db->setParam(QStringLiteral("SERVER"), u.host);
        db->setParam(QStringLiteral("PORT"), QString::number(u.port));
        db->setParam(QStringLiteral("USER_NAME"), u.user);
        db->setParam(QStringLiteral("DATABASE"), u.database);
    } else {
        db->setParam(QStringLiteral("DATABASE"), u.path);
    }
    db->open();
    return db;
}

std::unique_ptr<SClientDataSet> openCompany(hostfw::SDCOMConnection& c, int company)
{
    auto ds = std::make_unique<SClientDataSet>();
    ds->setObjectName(QStringLiteral("QryGnEmpre"));
    ds->setRemoteServer(&c);
    ds->setProviderName(QStringLiteral("DtsPGnEmpre"));
    ds->params().createParam(ftSmallint, QStringLiteral("COD_EMPR")).setAsSmallInt(qint16(company));
    ds->open();
    return ds;
}

} // namespace rpttest
