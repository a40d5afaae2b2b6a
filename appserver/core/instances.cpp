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

} // namespace

void InstanceTable::erased(const Entry& e)
{
    const auto it = perPeer_.find(e.peer);
    if (it != perPeer_.end() && --it->second == 0)
        perPeer_.erase(it);
}

std::string InstanceTable::add(std::shared_ptr<Instance> instance)
{
    const QString peer = instance->session->peerAddress();
    std::lock_guard lock(mutex_);
    size_t& held = perPeer_[peer];
    if (maxPerPeer_ > 0 && held >= maxPerPeer_)
        return std::string();
    ++held;
    std::string token;
    do {
        token = newToken();
    } while (entries_.count(token));
    entries_.emplace(token, Entry{std::move(instance), Clock::now(), peer});
    return token;
}

std::shared_ptr<Instance> InstanceTable::find(const std::string& token)
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end())
        return nullptr;
    const auto now = Clock::now();
    if (now - it->second.lastUsed > idleTimeout_ && it->second.instance->busy == 0) {
        erased(it->second);
        entries_.erase(it);
        return nullptr;
    }
    it->second.lastUsed = now;
    return it->second.instance;
}

bool InstanceTable::remove(const std::string& token)
{
    std::shared_ptr<Instance> gone;  // released outside the lock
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
    return expireIdle(idleTimeout_);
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
