#pragma once

#include <chrono>

#include <QString>

namespace appserver {

class Database;

// The failed sign-ins of every server on one PostgreSQL database (GN_FALIN), so that the
// throttle of each counts the attempts a round-robin proxy spread over the others. Times are the
// database's clock. Each method runs on the calling thread's connection and raises
// rtl::EDatabaseError.
class SharedFailures {
public:
    // rateWindow: the address's rate (LoginThrottle::Limits::failuresPerMinute); remembered: how
    // long a user's failures count (forgetAfter).
    SharedFailures(const Database& database, std::chrono::seconds rateWindow,
                   std::chrono::seconds remembered)
        : database_(database), rateWindow_(rateWindow), remembered_(remembered)
    {
    }

    struct Counts {
        int address = 0; // from the address within the rate window
        int pair = 0;    // of the user from the address, remembered
        int user = 0;    // of the user from anywhere, remembered
    };
    Counts counts(const QString& user, const QString& address);
    void failed(const QString& user, const QString& address);
    // A right password clears the user's failures from that address.
    void succeeded(const QString& user, const QString& address);
    // Deletes what is no longer remembered.
    int expire();

private:
    const Database& database_;
    std::chrono::seconds rateWindow_;
    std::chrono::seconds remembered_;
};

} // namespace appserver
