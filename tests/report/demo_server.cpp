/*
 * Starts an application server inside the test process and hands out connections to it and to its
 * database. The constructor picks the database URL, registers the services, creates the schema,
 * seeds a new database, and starts the server last, so its threads begin on a filled database.
 * signIn then connects through the server by computerName, while logDatabase goes round it and
 * opens the same database from the server's URL. openCompany needs a connection that is already
 * signed in.
 */
#include "tests/report/demo_server.h"

#include "rtl/errors.h"
#include "tests/support/harness/server_data.h"
#include "tests/support/harness/signin.h"

namespace rpttest {

namespace {

// Fills file only in the SQLite case; with a PostgreSQL database it stays null. The caller passes
// the member file_, which is declared before server_ and so already exists when this runs in the
// initialiser list, and outlives the server.
QString databaseUrl(const QString& pgHost, int pgPort, const QString& pgUser,
                    const QString& pgDatabase, std::unique_ptr<harness::ServerDatabase>& file)
{
    if (!pgDatabase.isEmpty())
        return QStringLiteral("postgres://%1@%2:%3/%4")
            .arg(pgUser, pgHost)
            .arg(pgPort)
            .arg(pgDatabase);
    file = std::make_unique<harness::ServerDatabase>(false, QStringLiteral("demo.sqlite"));
    return file->url();
}

} // namespace

DemoServer::DemoServer(const QString& pgHost, int pgPort, const QString& pgUser,
                       const QString& pgDatabase)
    : server_(databaseUrl(pgHost, pgPort, pgUser, pgDatabase, file_))
{
    appserver::registerServices(server_.registry());
    // The result of ensureSchema() gates the seed: when it is false, the data already there is
    // left alone.
    if (server_.database().ensureSchema()) {
        QSqlDatabase c = db();
        if (!server_.registry().seed())
            throw rtl::Exception(QStringLiteral("No hay datos de demostración registrados"));
        server_.registry().seed()(c, kind());
    }
    appserver::ServerOptions options;
    options.threads = 4;
    server_.start(options);
}

QString DemoServer::demoUser()
{
    return harness::demoUser();
}

QString DemoServer::demoPassword()
{
    return harness::demoPassword();
}

std::unique_ptr<hostfw::SDCOMConnection> DemoServer::signIn(int company, const QString& user,
                                                            const QString& password,
                                                            const QString& program) const
{
    return harness::signedIn(computerName(), user, password, company, program);
}

std::unique_ptr<SDatabase> DemoServer::logDatabase() const
{
    const appserver::DatabaseUrl& u = server_.database().url();
    auto db = std::make_unique<SDatabase>();
    db->setDriverID(u.kind);
    // PostgreSQL needs host, port, user and name; for any other kind DATABASE is the file path.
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
