#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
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
//
// Each table holds at most maxEntries keys. Only forgotten entries make room, so a flood of
// made-up names or addresses never clears a real user's count; while a table is full of live
// entries, a key that has none is treated as throttled (the full wait, an address past its
// rate) instead of being stored.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Millis = std::chrono::milliseconds;
    // The time source: the steady clock, or a test's own.
    using Now = std::function<Clock::time_point()>;

    struct Limits {
        Millis base{500};
        Millis cap{8000};
        std::chrono::seconds forgetAfter{15 * 60};
        int failuresPerMinute = 30; // per address, before the refusals at once
        int concurrentChecks = 2;
        size_t maxEntries = 10000; // per table (users, user and address pairs, addresses)
    };

    explicit LoginThrottle(Limits limits, Now now = &Clock::now)
        : limits_(limits), now_(std::move(now)), users_(limits_.maxEntries),
          pairs_(limits_.maxEntries), addresses_(limits_.maxEntries)
    {
    }

    // The wait before checking an attempt of user from address.
    Millis delayFor(const QString& user, const QString& address);
    // True when the attempt is to be refused without a check.
    bool refusedAtOnce(const QString& user, const QString& address);
    void recordFailure(const QString& user, const QString& address);
    void recordSuccess(const QString& user, const QString& address);

    Millis delayForCount(int failures) const { return delayForCount(failures, limits_.cap); }
    // The wait delayFor gives for these counts (another store's: the servers' shared one).
    Millis delayForCounts(int pairFailures, int userFailures) const;
    const Limits& limits() const { return limits_; }

    // Keys held per table, forgotten ones included until they are swept (tests).
    struct Sizes {
        size_t users, pairs, addresses;
    };
    Sizes sizes();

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
    // failures within the current stretch, and when the entry is forgotten.
    struct Entry {
        int failures = 0;
        Clock::time_point forgotten;
    };

    // Keys to entries, at most `most` of them; a forgotten entry is as good as none.
    class Table {
    public:
        explicit Table(size_t most) : most_(most) {}
        // The live entry of key; null when there is none.
        Entry* live(const QString& key, Clock::time_point now);
        // The entry of key, made (empty) when there is room; null when the table is full of
        // live entries.
        Entry* slot(const QString& key, Clock::time_point now);
        // Whether a key without an entry would get one.
        bool hasRoom(Clock::time_point now);
        // Keeps the earliest forgetting time up to date after an entry moved its own.
        void noteForgotten(Clock::time_point when)
        {
            nextForgotten_ = std::min(nextForgotten_, when);
        }
        void erase(const QString& key) { entries_.erase(key); }
        size_t size() const { return entries_.size(); }

    private:
        void sweep(Clock::time_point now);

        size_t most_;
        std::map<QString, Entry> entries_;
        // No entry is forgotten before this: a full table is not swept again until then.
        Clock::time_point nextForgotten_ = Clock::time_point::max();
    };

    Millis delayForCount(int failures, Millis cap) const;
    // The failures a table holds for key; unknown (-1) when it has no entry and no room.
    int failuresOf(Table& table, const QString& key, Clock::time_point now);
    static QString pairKey(const QString& user, const QString& address)
    {
        return user + QLatin1Char('\n') + address;
    }

    Limits limits_;
    Now now_;
    std::mutex mutex_;
    Table users_;
    Table pairs_;
    Table addresses_; // failures per address within the rate window
    std::atomic<int> checks_{0};
};

} // namespace appserver
