#pragma once

#include <chrono>
#include <map>
#include <mutex>

#include <QString>

namespace appserver {

// Slows down repeated sign-in failures: each key (a user code, a client address) that failed
// n times in a row waits base * 2^(n-1) before its next attempt is checked, up to a cap. A
// success clears the user's count; counts are forgotten after a quiet period.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Millis = std::chrono::milliseconds;

    LoginThrottle(Millis base, Millis cap, std::chrono::seconds forgetAfter = std::chrono::minutes(15))
        : base_(base), cap_(cap), forgetAfter_(forgetAfter) {}

    // The wait before checking an attempt of user from address: the larger of the two.
    Millis delayFor(const QString& user, const QString& address);
    void recordFailure(const QString& user, const QString& address);
    void recordSuccess(const QString& user);

    Millis delayForCount(int failures) const;

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
    };
    int failuresOf(const std::map<QString, Entry>& table, const QString& key, Clock::time_point now);

    std::mutex mutex_;
    std::map<QString, Entry> users_;
    std::map<QString, Entry> addresses_;
    Millis base_;
    Millis cap_;
    std::chrono::seconds forgetAfter_;
};

} // namespace appserver
