/*
 * Counts sign-in failures in three bounded tables, by user, by user and address pair, and by
 * address, and turns the counts into a wait or a refusal. Reads and updates of the tables go
 * through one mutex, with the time read once per call so that its lookups agree. Nothing here
 * sleeps: the caller gets the wait and applies it. The number of running password checks is kept
 * apart in an atomic, so taking or returning a slot never waits for the tables.
 */
#include "appserver/core/throttle.h"

#include <algorithm>
#include <limits>

namespace appserver {

namespace {

constexpr auto kRateWindow = std::chrono::minutes(1);

} // namespace

// An entry past its time may still sit in the map until a sweep, so the time is tested here as
// well. At exactly the forgotten time the entry still counts.
LoginThrottle::Entry* LoginThrottle::Table::live(const QString& key, Clock::time_point now)
{
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.failures == 0 || now > it->second.forgotten)
        return nullptr;
    return &it->second;
}

// May return a stale entry with its old count; recordFailure restarts it. A new entry has zero
// failures, which live and sweep treat as absent, so it must be counted under the same lock.
LoginThrottle::Entry* LoginThrottle::Table::slot(const QString& key, Clock::time_point now)
{
    if (const auto it = entries_.find(key); it != entries_.end())
        return &it->second;
    if (!hasRoom(now))
        return nullptr;
    return &entries_[key];
}

bool LoginThrottle::Table::hasRoom(Clock::time_point now)
{
    if (entries_.size() < most_)
        return true;
    // Until the earliest forgetting time has passed a sweep could free nothing, so a full table
    // under a flood of new keys is not walked on each call.
    if (now > nextForgotten_)
        sweep(now);
    return entries_.size() < most_;
}

void LoginThrottle::Table::sweep(Clock::time_point now)
{
    // Rebuilt from the survivors. Between sweeps the value may be too early, because a sliding
    // entry moved on; that costs one extra sweep and never delays one.
    nextForgotten_ = Clock::time_point::max();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.failures == 0 || now > it->second.forgotten) {
            it = entries_.erase(it);
        } else {
            nextForgotten_ = std::min(nextForgotten_, it->second.forgotten);
            ++it;
        }
    }
}

LoginThrottle::Millis LoginThrottle::delayForCount(int failures, Millis cap) const
{
    if (failures <= 0 || limits_.base.count() <= 0)
        return Millis(0);
    // The bound on the shift keeps a huge count from overflowing. With base 500 and cap 8000,
    // failures 1, 2 and 5 give 500, 1000 and 8000 ms.
    const int shift = std::min(failures - 1, 20);
    return std::min(cap, Millis(limits_.base.count() << shift));
}

int LoginThrottle::failuresOf(Table& table, const QString& key, Clock::time_point now)
{
    // Looked up before the room is tested, so a key with a live entry keeps its real count even in
    // a full table.
    if (const Entry* e = table.live(key, now))
        return e->failures;
    return table.hasRoom(now) ? 0 : -1;
}

LoginThrottle::Millis LoginThrottle::delayForCounts(int pairFailures, int userFailures) const
{
    // With the default limits this is max(500, 2000) = 2000 ms, reached at the third failure. A
    // negative count means no wait here, unlike in delayFor.
    const Millis userCap = std::max(limits_.base, limits_.cap / 4);
    return std::max(delayForCount(pairFailures, limits_.cap), delayForCount(userFailures, userCap));
}

LoginThrottle::Millis LoginThrottle::delayFor(const QString& user, const QString& address)
{
    std::lock_guard lock(mutex_);
    const auto now = now_();
    // Failures from elsewhere slow the user only a little: they could be anyone's.
    const Millis userCap = std::max(limits_.base, limits_.cap / 4);
    // A key that a full table could not hold counts as one that failed many times.
    const auto delay = [this](int failures, Millis cap) {
        return delayForCount(failures < 0 ? std::numeric_limits<int>::max() : failures, cap);
    };
    return std::max(delay(failuresOf(pairs_, pairKey(user, address), now), limits_.cap),
                    delay(failuresOf(users_, user, now), userCap));
}

bool LoginThrottle::refusedAtOnce(const QString& user, const QString& address)
{
    std::lock_guard lock(mutex_);
    const auto now = now_();
    const int recent = failuresOf(addresses_, address, now);
    // A count of -1, no room for the address, goes on to the pair test just like an address past
    // its rate.
    if (recent >= 0 && recent < limits_.failuresPerMinute)
        return false;
    // Only a user that has failed from there: an address full of newcomers is slowed, not shut.
    return pairs_.live(pairKey(user, address), now) != nullptr;
}

void LoginThrottle::recordFailure(const QString& user, const QString& address)
{
    std::lock_guard lock(mutex_);
    const auto now = now_();
    // sliding: each failure moves the forgetting time (a user's count); else the stretch is
    // counted from its first failure (an address's rate window).
    const auto count = [now](Table& table, const QString& key, Clock::duration remembered,
                             bool sliding) {
        Entry* e = table.slot(key, now);
        if (!e)
            return; // no room: the key stays throttled while the table is full
        if (e->failures == 0 || now > e->forgotten) {
            e->failures = 0;
            e->forgotten = now + remembered;
        } else if (sliding) {
            e->forgotten = now + remembered;
        }
        ++e->failures;
        table.noteForgotten(e->forgotten);
    };
    count(users_, user, limits_.forgetAfter, true);
    count(pairs_, pairKey(user, address), limits_.forgetAfter, true);
    // The address count survives a success, and its window is fixed: it ends a minute after its
    // first failure, however many follow.
    count(addresses_, address, kRateWindow, false);
}

void LoginThrottle::recordSuccess(const QString& user, const QString& address)
{
    std::lock_guard lock(mutex_);
    users_.erase(user);
    pairs_.erase(pairKey(user, address));
}

LoginThrottle::Sizes LoginThrottle::sizes()
{
    std::lock_guard lock(mutex_);
    return Sizes{users_.size(), pairs_.size(), addresses_.size()};
}

bool LoginThrottle::tryBeginCheck()
{
    int n = checks_.load();
    const int most = std::max(1, limits_.concurrentChecks);
    // A failed exchange reloads n, so the limit is tested again against the current count before
    // the next try.
    while (n < most)
        if (checks_.compare_exchange_weak(n, n + 1))
            return true;
    return false;
}

void LoginThrottle::endCheck()
{
    --checks_;
}

} // namespace appserver
