#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include <QString>

namespace appserver {

// Slows down repeated sign-in failures without letting them be turned against other users:
// - the wait grows per failure of one user from one address (base * 2^(n-1), up to the cap),
//   and, up to a quarter of the cap, per failure of the user from anywhere; another user's
//   attempts from the same address are not slowed;
// - an address past its rate of failures gets attempts for users that already failed from it
//   refused at once, without a password check;
// - only a few password checks (argon2id, tens of MiB each) run at a time.
// A success clears the user's counts; counts are forgotten after a quiet period.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Millis = std::chrono::milliseconds;

    struct Limits {
        Millis base{500};
        Millis cap{8000};
        std::chrono::seconds forgetAfter{15 * 60};
        int failuresPerMinute = 30; // per address, before the refusals at once
        int concurrentChecks = 2;
    };

    explicit LoginThrottle(Limits limits) : limits_(limits) {}
    LoginThrottle(Millis base, Millis cap,
                  std::chrono::seconds forgetAfter = std::chrono::minutes(15))
        : limits_{base, cap, forgetAfter}
    {
    }

    // The wait before checking an attempt of user from address.
    Millis delayFor(const QString& user, const QString& address);
    // True when the attempt is to be refused without a check.
    bool refusedAtOnce(const QString& user, const QString& address);
    void recordFailure(const QString& user, const QString& address);
    void recordSuccess(const QString& user, const QString& address);

    Millis delayForCount(int failures) const { return delayForCount(failures, limits_.cap); }

    // One of the few password checks allowed at a time; false when all are taken.
    bool tryBeginCheck();
    void endCheck();

    class CheckSlot {
    public:
        explicit CheckSlot(LoginThrottle& t) : throttle_(t), held_(t.tryBeginCheck()) {}
        ~CheckSlot()
        {
            if (held_)
                throttle_.endCheck();
        }
        CheckSlot(const CheckSlot&) = delete;
        CheckSlot& operator=(const CheckSlot&) = delete;
        explicit operator bool() const { return held_; }

    private:
        LoginThrottle& throttle_;
        bool held_;
    };

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
    };
    struct Window {
        int failures = 0;
        Clock::time_point start;
    };
    Millis delayForCount(int failures, Millis cap) const;
    int failuresOf(const std::map<QString, Entry>& table, const QString& key,
                   Clock::time_point now) const;
    static QString pairKey(const QString& user, const QString& address)
    {
        return user + QLatin1Char('\n') + address;
    }

    Limits limits_;
    std::mutex mutex_;
    std::map<QString, Entry> users_;
    std::map<QString, Entry> pairs_;
    std::map<QString, Window> addresses_;
    std::atomic<int> checks_{0};
};

} // namespace appserver
