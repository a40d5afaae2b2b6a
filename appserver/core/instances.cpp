#include "appserver/core/instances.h"

#include <sodium.h>

#include "appserver/core/log.h"
#include "appserver/core/rpcerror.h"
#include "protocol/client.h"
#include "protocol/messages.h"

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

const QString kBridgeElsewhere = QStringLiteral(
    "La instancia puente se abrió en otro servidor de aplicaciones y solo ese servidor la "
    "atiende; conéctese de nuevo");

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

bool InstanceTable::fresh(const Entry& e, Clock::time_point now) const
{
    // Not signed in: a sign-in on another server must be seen at once.
    return !store_ || (e.signedIn && now - e.verified < verifiedFor_);
}

std::string InstanceTable::add(std::shared_ptr<Instance> instance)
{
    if (!store_)
        return addLocal(std::move(instance));
    // The row is written before the token is handed out: any server may get the next call.
    const std::string token = addLocal(instance);
    if (token.empty())
        return token;
    const Session& s = *instance->session;
    const std::string key = InstanceStore::keyOf(token);
    try {
        store_->created(key, s.classId(), s.progId(), s.peerAddress());
    } catch (...) {
        std::shared_ptr<Instance> gone; // released outside the lock
        std::lock_guard lock(mutex_);
        if (const auto it = entries_.find(token); it != entries_.end()) {
            gone = std::move(it->second.instance);
            erased(it->second);
            entries_.erase(it);
        }
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(token);
        if (it != entries_.end())
            it->second.key = key;
    }
    instance->session->attachStore(store_.get(), key);
    return token;
}

std::string InstanceTable::addLocal(std::shared_ptr<Instance> instance)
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
    const auto now = Clock::now();
    entries_.emplace(token, Entry{std::move(instance), now, peer, false, {}, now, true});
    return token;
}

std::shared_ptr<Instance> InstanceTable::find(const std::string& token)
{
    {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(token);
        if (it == entries_.end()) {
            if (!store_)
                return nullptr;
        } else {
            const auto now = Clock::now();
            reclassify(it->second);
            if (expired(it->second, now) && it->second.instance->busy == 0) {
                erased(it->second);
                entries_.erase(it);
                return nullptr;
            }
            if (fresh(it->second, now)) {
                it->second.lastUsed = now;
                return it->second.instance;
            }
        }
    }
    return verify(token);
}

std::shared_ptr<Instance> InstanceTable::verify(const std::string& token)
{
    const std::string key = InstanceStore::keyOf(token);
    const std::optional<StoredInstance> row = store_->touch(key);
    std::shared_ptr<Instance> gone; // released outside the lock
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    auto it = entries_.find(token);
    if (!row) {
        // Closed or expired on another server.
        if (it != entries_.end()) {
            gone = std::move(it->second.instance);
            erased(it->second);
            entries_.erase(it);
        }
        return nullptr;
    }
    if (it != entries_.end()) {
        Entry& e = it->second;
        const Session& s = *e.instance->session;
        const bool same = s.signedIn() == row->signedIn &&
                          (!row->signedIn || (s.info().runNumber == row->info.runNumber &&
                                              s.user() == row->info.user));
        // A bridge changes only in the process that holds it.
        if (same || (e.local && s.isBridge())) {
            e.verified = now;
            e.lastUsed = now;
            return e.instance;
        }
        // Signed in (or out) on another server since: the calls under way keep the old one.
        gone = std::move(e.instance);
        erased(e);
        entries_.erase(it);
    }
    const auto* c = protocol::findServerClass(row->classId, row->progId);
    if (!c)
        return nullptr;
    if (c->bridge)
        throw RpcError{protocol::kBadToken, kBridgeElsewhere};
    auto session = std::make_shared<Session>(QLatin1String(c->classId), QLatin1String(c->progId),
                                             row->peer, &store_->database());
    if (row->signedIn)
        session->restore(row->info);
    session->attachStore(store_.get(), key);
    auto instance = std::make_shared<Instance>(std::move(session));
    const auto [at, made] = entries_.emplace(token, Entry{instance, now, row->peer, row->signedIn,
                                                          key, now, false});
    // Another call of the instance read it in meanwhile: that one is the instance.
    if (!made)
        return at->second.instance;
    ++(row->signedIn ? perPeer_ : unsignedPerPeer_)[row->peer];
    return instance;
}

bool InstanceTable::remove(const std::string& token)
{
    std::shared_ptr<Instance> gone; // released outside the lock
    bool here = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(token);
        if (it != entries_.end()) {
            gone = std::move(it->second.instance);
            erased(it->second);
            entries_.erase(it);
            here = true;
        }
    }
    if (!store_)
        return here;
    // Opened, or last used, on another server: its row is what counts.
    return store_->removed(InstanceStore::keyOf(token)) || here;
}

int InstanceTable::expireIdle()
{
    std::vector<std::shared_ptr<Instance>> gone;
    std::vector<std::string> busy;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (auto it = entries_.begin(); it != entries_.end();) {
            reclassify(it->second);
            if (it->second.instance->busy > 0) {
                it->second.lastUsed = now; // a call of minutes keeps its instance
                if (!it->second.key.empty())
                    busy.push_back(it->second.key);
                ++it;
            } else if (expired(it->second, now)) {
                gone.push_back(std::move(it->second.instance));
                erased(it->second);
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (store_) {
        try {
            store_->keepAlive(busy);
            store_->expire();
        } catch (const rtl::Exception& e) {
            logWarning(QStringLiteral("instances: ") + e.message()); // tried again next round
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
