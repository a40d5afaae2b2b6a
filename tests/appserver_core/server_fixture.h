#pragma once

#include <memory>

#include <QString>
#include <QTemporaryDir>

#include "appserver/core/database.h"
#include "appserver/core/registry.h"
#include "appserver/core/server.h"
#include "host/remote/sdcomconnection.h"
#include "rtl/variant.h"
#include "tests/support/signin.h"

namespace testsrv {

// Users of the test database: ANA (companies 1 and 2), BETO (company 2), INACT (inactive).
inline const QString kAnaPassword = QStringLiteral("Clave.Ana-1");
inline const QString kBetoPassword = QStringLiteral("Clave.Beto-2");
inline const QString kProgram = QStringLiteral("NBpDecom");

// Schema plus the sign-in rows above, on db's connection of this thread.
void fillSignInData(const appserver::Database& db);

// An in-process server on a free loopback port over a fresh database (SQLite file in a
// temporary folder, or the PostgreSQL database given). Registers TestEcho, TestSwap
// (swaps its two arguments, result their count), TestFails (raises), TestCompany
// (authorizeCompany of its argument), TestWait (sleeps its argument in milliseconds, holding
// its worker) and the provider DtsPTest.
class TestServer {
public:
    explicit TestServer(const QString& pgDatabase = QString(),
                        appserver::ServerOptions options = defaultOptions());
    ~TestServer();

    static appserver::ServerOptions defaultOptions();

    int port() const { return server_->port(); }
    QString computerName() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    appserver::Server& server() { return *server_; }
    const appserver::Database& database() const { return *db_; }

    // A connection to the classic server class, not yet open.
    std::unique_ptr<hostfw::SDCOMConnection> connection() const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<appserver::Database> db_;
    appserver::Registry registry_;
    std::unique_ptr<appserver::Server> server_;
};

// The nine-element login array (program defaults to the test program).
inline rtl::Variant loginArray(const QString& user, const QString& password, int company,
                               const QString& program = kProgram)
{
    return testsignin::loginArray(user, password, company, program);
}
using testsignin::programLogin;

} // namespace testsrv
