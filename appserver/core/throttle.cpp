#include "appserver/core/throttle.h"

#include <algorithm>

namespace appserver {

namespace {

constexpr auto kRateWindow = std::chrono::minutes(1);

} // namespace

LoginThrottle::Millis LoginThrottle::delayForCount(int failures, Millis cap) const
{
    if (failures <= 0 || limits_.base.count() <= 0)
        return Millis(0);
    const int shift = std::min(failures - 1, 20);
    return std::min(cap, Millis(limits_.base.count() << shift));
}

int LoginThrottle::failuresOf(const std::map<QString, Entry>& table, const QString& key,
                              Clock::time_point now) const
{
    const auto it = table.find(key);
    if (it == table.end() || now - it->second.last > limits_.forgetAfter)
        return 0;
    return it->second.failures;
}

LoginThrottle::Millis LoginThrottle::delayFor(const QString& user, const QString& address)
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // Failures from elsewhere slow the user only a little: they could be anyone's.
    const Millis userCap = std::max(limits_.base, limits_.cap / 4);
    return std::max(delayForCount(failuresOf(pairs_, pairKey(user, address), now), limits_.cap),
                    delayForCount(failuresOf(users_, user, now), userCap));
}

bool LoginThrottle::refusedAtOnce(const QString& user, const QString& address)
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    const auto it = addresses_.find(address);
    if (it == addresses_.end() || now - it->second.start > kRateWindow ||
        it->second.failures < limits_.failuresPerMinute)
        return false;
    return failuresOf(pairs_, pairKey(user, address), now) > 0;
}

void LoginThrottle::recordFailure(const QString& user, const QString& address)
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto* table : {&users_, &pairs_}) {
        Entry& e = (*table)[table == &users_ ? user : pairKey(user, address)];
        if (now - e.last > limits_.forgetAfter)
            e.failures = 0;
        ++e.failures;
        e.last = now;
    }
    Window& w = addresses_[address];
    if (now - w.start > kRateWindow) {
        w.start = now;
        w.failures = 0;
    }
    ++w.failures;
    // Keep the tables small under a spray of made-up user names.
    if (users_.size() > 10000 || pairs_.size() > 10000 || addresses_.size() > 10000) {
        for (auto* table : {&users_, &pairs_})
            std::erase_if(*table, [&](const auto& kv) {
                return now - kv.second.last > limits_.forgetAfter;
            });
        std::erase_if(addresses_,
                      [&](const auto& kv) { return now - kv.second.start > kRateWindow; });
    }
}

void LoginThrottle::recordSuccess(const QString& user, const QString& address)
{
    std::lock_guard lock(mutex_);
    users_.erase(user);
    pairs_.erase(pairKey(user, address));
}

bool LoginThrottle::tryBeginCheck()
{
    int n = checks_.load();
    const int most = std::max(1, limits_.concurrentChecks);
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
