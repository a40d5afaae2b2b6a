#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "appserver/core/session.h"

namespace appserver {

class Database;

// An instance as the database holds it.
struct StoredInstance {
    QString classId;
    QString progId;
    QString peer;
    bool signedIn = false;
    SignInInfo info;
};

// The instances of every server on one PostgreSQL database (GN_INSTA), so that a call may land
// on any of them: a connect on one, the sign-in on another and the calls on a third. Rows are
// keyed by a hash of the token; the token itself is never stored. Times are the database's
// clock, so that servers whose clocks differ agree on what is idle. Every method runs on the
// calling thread's own connection and raises rtl::EDatabaseError.
class InstanceStore {
public:
    InstanceStore(const Database& database, std::chrono::seconds idleTimeout,
                  std::chrono::seconds unsignedTimeout)
        : database_(database), idleTimeout_(idleTimeout), unsignedTimeout_(unsignedTimeout)
    {
    }

    const Database& database() const { return database_; }

    // BLAKE2b-256 of the token, in hex: what the table keys by.
    static std::string keyOf(const std::string& token);

    void created(const std::string& key, const QString& classId, const QString& progId,
                 const QString& peer);
    // The row, its last use renewed; none when it is gone (closed or expired elsewhere).
    std::optional<StoredInstance> touch(const std::string& key);
    void signedIn(const std::string& key, const SignInInfo& info);
    void signedOut(const std::string& key);
    // True when there was a row.
    bool removed(const std::string& key);
    // Renews the last use of instances busy here (a run of minutes keeps its instance).
    void keepAlive(const std::vector<std::string>& keys);
    // Ends the instances idle past their timeout, whichever server used them last.
    int expire();

private:
    const Database& database_;
    std::chrono::seconds idleTimeout_;
    std::chrono::seconds unsignedTimeout_;
};

} // namespace appserver
