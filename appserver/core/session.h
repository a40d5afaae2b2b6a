#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <QSqlDatabase>
#include <QString>

#include "rtl/errors.h"

namespace appserver {

class Database;
class InstanceStore;

// Raised by the core when a call is not allowed; the dispatcher turns it into a protocol error
// unless the service catches it and reports its own status and text.
class AccessDenied : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// What a signed-in instance knows about its user. Filled by ProgramLogin.
struct SignInInfo {
    QString alias;                     // login element 0
    QString user;                      // element 1, trimmed and upper-case
    QString userType;                  // element 3
    int company = 0;                   // element 4
    QString program;                   // element 5, trimmed and upper-case
    QString clientAddress;             // element 6 as the client stated it
    QString protocol;                  // element 7
    std::vector<int> grantedCompanies; // from GN_USEMP
    int runNumber = 0;                 // output element 6: the session's run number (GN_SESIO)
};

// One server object instance (one connect). Calls on one instance are serialised, as calls on
// one automation object are; different instances run in parallel on different workers.
class Session {
public:
    Session(QString classId, QString progId, QString peerAddress, const Database* database);

    const QString& classId() const { return classId_; }
    const QString& progId() const { return progId_; }
    bool isBridge() const;
    const QString& peerAddress() const { return peerAddress_; } // TCP peer of the connect

    bool signedIn() const { return signedIn_; }
    const SignInInfo& info() const { return info_; }
    const QString& user() const { return info_.user; }
    int company() const { return info_.company; }
    const QString& program() const { return info_.program; }

    bool isGranted(int company) const;
    // Raises AccessDenied ("El usuario no tiene acceso a la empresa 7") unless signed in and
    // the company is granted to the user.
    void authorizeCompany(int company) const;

    // The calling worker thread's own connection to the server's database.
    QSqlDatabase database() const;
    // "SQLite" or "PG": the dialect of database().
    QString databaseKind() const;

    // Core only. With a store, the sign-in is written there first, so that every server of
    // the database sees it (a failure raises and leaves the instance as it was).
    void signIn(SignInInfo info);
    void signOut();
    // The database's row of the instance (servers sharing PostgreSQL).
    void attachStore(InstanceStore* store, std::string key)
    {
        store_ = store;
        storeKey_ = std::move(key);
    }
    // Takes the identity another server signed in, without writing it back.
    void restore(SignInInfo info);
    std::mutex& callMutex() { return callMutex_; }

private:
    QString classId_;
    QString progId_;
    QString peerAddress_;
    const Database* database_;
    std::atomic<bool> signedIn_{false}; // also read by the instance table's sweep
    SignInInfo info_;
    std::mutex callMutex_;
    InstanceStore* store_ = nullptr;
    std::string storeKey_;
};

} // namespace appserver
