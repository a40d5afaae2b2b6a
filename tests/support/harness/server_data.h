#pragma once

#include <memory>

#include <QString>
#include <QTemporaryDir>

#include "appserver/core/database.h"
#include "appserver/services/demo/demo_data.h"

// What a server under test or measurement serves: where its database lives and what is in it.
namespace harness {

// A new database for one server: a SQLite file in a folder of its own (removed with this
// object), or a fresh database on the PostgreSQL cluster of CBP_PG_* (left for the next run's
// cleanup unless dropOnExit).
class ServerDatabase {
public:
    // name: the SQLite file's name, or the PostgreSQL database's prefix.
    ServerDatabase(bool pg, const QString& name);
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase&) = delete;
    ServerDatabase& operator=(const ServerDatabase&) = delete;

    bool pg() const { return !pgName_.isEmpty(); }
    // What the server takes as --database.
    const QString& url() const { return url_; }
    const QString& pgName() const { return pgName_; }
    void dropOnExit() { drop_ = true; }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString url_;
    QString pgName_;
    bool drop_ = false;
};

// Users of the sign-in data: ANA (companies 1 and 2), BETO (company 2), INACT (inactive);
// companies 1, 2 and 7; program NBPDECOM.
inline const QString kAnaPassword = QStringLiteral("Clave.Ana-1");
inline const QString kBetoPassword = QStringLiteral("Clave.Beto-2");
inline const QString kProgram = QStringLiteral("NBpDecom");

// Schema plus the sign-in rows above (passwords hashed at the lowest cost), on db's
// connection of this thread. Raises std::runtime_error.
void fillSignInData(const appserver::Database& db);

// Schema plus the demo data of options (the demo user DEMO, companies, employees, loans).
void seedDemo(const appserver::Database& db, const appserver::demo::DemoOptions& options);

// The demo user and its password as the server's own seed sets them (CBP_DEMO_USER,
// CBP_DEMO_PASSWORD, else DEMO and the documented default).
QString demoUser();
QString demoPassword();

} // namespace harness
