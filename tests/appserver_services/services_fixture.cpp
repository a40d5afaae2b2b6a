/*
 * Brings up one seeded server per database backend and lends it to the parameterised tests. SetUp
 * asks sharedServer for the backend's instance, which the first request builds and later ones
 * reuse, so rows written by one test stay visible to the next. The constructor registers the
 * services, seeds, adds the second user and only then starts the server. The two SQL helpers turn
 * database errors into exceptions carrying the statement and the driver's text.
 */
#include "services_fixture.h"

#include <map>
#include <stdexcept>

#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include "appserver/services/demo/demo_data.h"
#include "support/testenv.h"
#include "tests/support/harness/server_data.h"
#include "tests/support/harness/signin.h"
#include "tests/support/per_backend.h"

namespace svctest {

void exec(QSqlDatabase db, const QString& sql, const QVariantList& values)
{
    QSqlQuery q(db);
    if (values.isEmpty()) { // DDL cannot be prepared on PostgreSQL
        if (!q.exec(sql))
            throw std::runtime_error(QString(sql + u' ' + q.lastError().text()).toStdString());
        return;
    }
    if (!q.prepare(sql))
        throw std::runtime_error(QString(sql + u' ' + q.lastError().text()).toStdString());
    // Values bind by position from 0, so their order must follow the ? marks.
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
    // A query that yields no row throws too, so callers need one that returns a row, such as
    // COUNT(*). A NULL in the first column reads as 0.
    if (!q.exec() || !q.next())
        throw std::runtime_error(QString(sql + u' ' + q.lastError().text()).toStdString());
    return q.value(0).toLongLong();
}

// database_ is declared before server_, so its URL exists when server_ is built and it outlives
// server_ on destruction.
ServicesServer::ServicesServer(bool pg)
    : pg_(pg), database_(pg, pg ? QStringLiteral("svc") : QStringLiteral("services.sqlite")),
      server_(database_.url())
{
    appserver::registerServices(server_.registry());
    if (!server_.registry().seed())
        throw std::runtime_error("no seed hook registered");
    // The hook reads its sizes from the environment; the tests want their own.
    appserver::demo::DemoOptions o;
    o.loans = 400;
    o.employees = 60;
    o.password = kPassword;
    harness::seedDemo(server_.database(), o);
    QSqlDatabase c = db();
    // Copying DEMO's HAS_CLAV lets OTRO sign in with kPassword as well, which signedIn sends for
    // every user.
    exec(c, QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, HAS_CLAV, TIP_USUA, "
                           "EST_USUA) SELECT 'OTRO', 'OTRO USUARIO', HAS_CLAV, 'U', 'A' "
                           "FROM GN_USUAR WHERE COD_USUA = 'DEMO    '"));
    exec(c, QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES ('OTRO', 1)"));

    appserver::ServerOptions options;
    options.threads = 8;
    options.loginDelayBase = std::chrono::milliseconds(5);
    options.loginDelayCap = std::chrono::milliseconds(20);
    server_.start(options);
}

std::unique_ptr<hostfw::SDCOMConnection> ServicesServer::signedIn(int company, const QString& user,
                                                                  const QString& program) const
{
    return harness::signedIn(computerName(), user, kPassword, company, program);
}

ServicesServer& sharedServer(bool pg)
{
    // s refers to the backend's slot itself. If construction throws, the slot stays unfilled and
    // the next call tries again.
    auto& s = testenv::perBackend<ServicesServer>(pg);
    if (!s)
        s = std::make_unique<ServicesServer>(pg);
    return *s;
}

} // namespace svctest

namespace svctest {

void OnBackend::SetUp()
{
    // The skip returns from SetUp with srv still null; googletest then does not run the test body.
    if (GetParam() && !testenv::pgServer().available())
        GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)";
    srv = &sharedServer(GetParam());
}

// Becomes the suffix of the test name, where googletest accepts only letters, digits and
// underscores and needs each one unique.
std::string backendName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "PG" : "SQLite";
}

} // namespace svctest
