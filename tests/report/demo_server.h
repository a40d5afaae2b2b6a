#pragma once

#include <memory>

#include <QSqlDatabase>
#include <QString>

#include "host/data/sclientdataset.h"
#include "host/data/sdatabase.h"
#include "host/remote/sdcomconnection.h"
#include "tests/support/harness/inprocess_server.h"
#include "tests/support/harness/server_data.h"

// The real application server in this process, on a free loopback port, over a new database
// that the server's own start-up fills: schema, then the registered demo seed (sizes, user and
// password from the CBP_DEMO_* settings).
namespace rpttest {

class DemoServer {
public:
    // pgDatabase empty: a SQLite file in a temporary folder; else that database on the
    // PostgreSQL server given by host, port and user.
    explicit DemoServer(const QString& pgHost = QString(), int pgPort = 0,
                        const QString& pgUser = QString(), const QString& pgDatabase = QString());

    QString computerName() const { return server_.computerName(); }
    // The demo user and its password as the demo setting gives them.
    static QString demoUser();
    static QString demoPassword();

    // A new connection signed in with ProgramLogin; raises with the server's text on refusal.
    std::unique_ptr<hostfw::SDCOMConnection> signIn(int company, const QString& user,
                                                    const QString& password,
                                                    const QString& program) const;
    // The library side's own connection to the server's database (what a run logs through).
    std::unique_ptr<SDatabase> logDatabase() const;
    // This thread's connection of the server to its database.
    QSqlDatabase db() const { return server_.database().threadConnection(); }
    const QString& kind() const { return server_.database().kind(); }

private:
    std::unique_ptr<harness::ServerDatabase> file_; // the SQLite file, when not PostgreSQL
    harness::InProcessServer server_;
};

// The company dataset of a signed-in connection (provider DtsPGnEmpre), opened on one company.
std::unique_ptr<SClientDataSet> openCompany(hostfw::SDCOMConnection& c, int company);

} // namespace rpttest
