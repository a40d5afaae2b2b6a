#include "appserver/core/throttle.h"

#include <algorithm>

namespace appserver {

LoginThrottle::Millis LoginThrottle::delayForCount(int failures) const
{
    if (failures <= 0 || base_.count() <= 0)
        return Millis(0);
    const int shift = std::min(failures - 1, 20);
    return std::min(cap_, Millis(base_.count() << shift));
}

int LoginThrottle::failuresOf(const std::map<QString, Entry>& table, const QString& key,
                              Clock::time_point now)
{
    const auto it = table.find(key);
    if (it == table.end() || now - it->second.last > forgetAfter_)
        return 0;
    return it->second.failures;
}

LoginThrottle::Millis LoginThrottle::delayFor(const QString& user, const QString& address)
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    const int n = std::max(failuresOf(users_, user, now), failuresOf(addresses_, address, now));
    return delayForCount(n);
}

void LoginThrottle::recordFailure(const QString& user, const QString& address)
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto* table : {&users_, &addresses_}) {
        const QString& key = table == &users_ ? user : address;
        Entry& e = (*table)[key];
        if (now - e.last > forgetAfter_)
            e.failures = 0;
        ++e.failures;
        e.last = now;
    }
    // Keep the tables small under a spray of made-up user names.
    if (users_.size() > 10000 || addresses_.size() > 10000) {
        for (auto* table : {&users_, &addresses_})
            std::erase_if(*table, [&](const auto& kv) { return now - kv.second.last > forgetAfter_; });
    }
}

void LoginThrottle::recordSuccess(const QString& user)
{
    std::lock_guard lock(mutex_);
    users_.erase(user);
}

} // namespace appserver
