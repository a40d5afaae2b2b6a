#include "appserver/core/instances.h"

#include <sodium.h>

#include "protocol/client.h"

namespace appserver {

namespace {

std::string newToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string(hex);
}

// How long a new instance has to sign in before it can be pushed out, and how far past its
// quota a burst of fresh ones may go.
constexpr auto kSignInGrace = std::chrono::seconds(2);
constexpr size_t kBurstFactor = 8;

void release(std::unordered_map<QString, size_t>& counts, const QString& peer)
{
    const auto it = counts.find(peer);
    if (it != counts.end() && --it->second == 0)
        counts.erase(it);
}

} // namespace

void InstanceTable::erased(const Entry& e)
{
    release(e.signedIn ? perPeer_ : unsignedPerPeer_, e.peer);
}

void InstanceTable::reclassify(Entry& e)
{
    const bool now = e.instance->session->signedIn();
    if (now == e.signedIn)
        return;
    erased(e);
    e.signedIn = now;
    ++(now ? perPeer_ : unsignedPerPeer_)[e.peer];
}

bool InstanceTable::expired(const Entry& e, Clock::time_point now) const
{
    return now - e.lastUsed > (e.signedIn ? idleTimeout_ : unsignedTimeout_);
}

std::string InstanceTable::add(std::shared_ptr<Instance> instance)
{
    const QString peer = instance->session->peerAddress();
    std::shared_ptr<Instance> evicted; // released outside the lock
    std::lock_guard lock(mutex_);
    const auto count = [&](const std::unordered_map<QString, size_t>& counts) {
        const auto it = counts.find(peer);
        return it == counts.end() ? size_t(0) : it->second;
    };
    const bool unsignedFull = maxUnsignedPerPeer_ > 0 &&
                              count(unsignedPerPeer_) >= maxUnsignedPerPeer_;
    if (unsignedFull ||
        (maxPerPeer_ > 0 && count(perPeer_) + count(unsignedPerPeer_) >= maxPerPeer_)) {
        // Sign-ins since the last look move entries between the quotas.
        Map::iterator oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            reclassify(it->second);
            if (!it->second.signedIn && it->second.peer == peer &&
                (oldest == entries_.end() || it->second.lastUsed < oldest->second.lastUsed))
                oldest = it;
        }
        if (maxPerPeer_ > 0 && count(perPeer_) >= maxPerPeer_)
            return std::string();
        if (maxUnsignedPerPeer_ > 0 && count(unsignedPerPeer_) >= maxUnsignedPerPeer_) {
            // The one unused longest makes room once it had time to sign in; a burst of fresh
            // connects (many users of one address at once) may go past the quota, up to a cap.
            if (oldest != entries_.end() &&
                Clock::now() - oldest->second.lastUsed >= kSignInGrace) {
                evicted = std::move(oldest->second.instance);
                erased(oldest->second);
                entries_.erase(oldest);
            } else if (count(unsignedPerPeer_) >= maxUnsignedPerPeer_ * kBurstFactor) {
                return std::string();
            }
        }
    }
    ++unsignedPerPeer_[peer];
    std::string token;
    do {
        token = newToken();
    } while (entries_.count(token));
    entries_.emplace(token, Entry{std::move(instance), Clock::now(), peer, false});
    return token;
}

std::shared_ptr<Instance> InstanceTable::find(const std::string& token)
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end())
        return nullptr;
    const auto now = Clock::now();
    reclassify(it->second);
    if (expired(it->second, now) && it->second.instance->busy == 0) {
        erased(it->second);
        entries_.erase(it);
        return nullptr;
    }
    it->second.lastUsed = now;
    return it->second.instance;
}

bool InstanceTable::remove(const std::string& token)
{
    std::shared_ptr<Instance> gone; // released outside the lock
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end())
        return false;
    gone = std::move(it->second.instance);
    erased(it->second);
    entries_.erase(it);
    return true;
}

int InstanceTable::expireIdle()
{
    std::vector<std::shared_ptr<Instance>> gone;
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto it = entries_.begin(); it != entries_.end();) {
        reclassify(it->second);
        if (it->second.instance->busy > 0) {
            it->second.lastUsed = now; // a call of minutes keeps its instance
            ++it;
        } else if (expired(it->second, now)) {
            gone.push_back(std::move(it->second.instance));
            erased(it->second);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return int(gone.size());
}

int InstanceTable::expireIdle(std::chrono::steady_clock::duration maxIdle)
{
    std::vector<std::shared_ptr<Instance>> gone;
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.instance->busy > 0) {
            it->second.lastUsed = now;
            ++it;
        } else if (now - it->second.lastUsed >= maxIdle) {
            gone.push_back(std::move(it->second.instance));
            erased(it->second);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return int(gone.size());
}

size_t InstanceTable::size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace appserver
