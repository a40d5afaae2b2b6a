#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "appserver/core/instance_store.h"
#include "appserver/core/session.h"
#include "protocol/client.h"

namespace appserver {

// One connected server object: its session and, for a bridge pointed elsewhere, the
// connection it forwards to.
struct Instance {
    explicit Instance(std::shared_ptr<Session> s) : session(std::move(s)) {}
    std::shared_ptr<Session> session;
    // A pointed bridge: where it forwards to, and the connection once the first forwarded call
    // opened it (both under session->callMutex()).
    std::optional<protocol::Endpoint> forwardTo;
    std::unique_ptr<protocol::Client> forward;
    // Calls running or waiting on the instance: a busy instance never expires, so that a run
    // of minutes keeps its instance however long it takes.
    std::atomic<int> busy{0};
};

// Marks an instance busy for the guard's lifetime.
class BusyGuard {
public:
    explicit BusyGuard(Instance& i) : i_(i) { ++i_.busy; }
    ~BusyGuard() { --i_.busy; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    Instance& i_;
};

// The live instances by token. Tokens are 256 random bits (libsodium), never logged.
class InstanceTable {
public:
    using Clock = std::chrono::steady_clock;

    // Signed-in instances: idleTimeout and maxPerPeer per client address (0 = no limit).
    // Instances not signed in have their own, small quota and expire sooner, so that a flood of
    // connects cannot fill the table or lock others out.
    explicit InstanceTable(std::chrono::seconds idleTimeout, size_t maxPerPeer = 0,
                           std::chrono::seconds unsignedTimeout = std::chrono::seconds(60),
                           size_t maxUnsignedPerPeer = 64)
        : idleTimeout_(idleTimeout), maxPerPeer_(maxPerPeer), unsignedTimeout_(unsignedTimeout),
          maxUnsignedPerPeer_(maxUnsignedPerPeer)
    {
    }

    // Servers sharing a PostgreSQL database keep their instances there too (see InstanceStore):
    // an instance unknown here is looked up in the store, and a signed-in one found here is
    // taken as it stands for verifiedFor, then checked against the store again, so that a
    // close or an expiry on another server takes effect here within that time. A bridge lives
    // in the process that opened it (it may hold a live connection): another server refuses
    // it with its own text. Set before the first call.
    void setStore(std::unique_ptr<InstanceStore> store,
                  std::chrono::milliseconds verifiedFor = kVerifiedFor)
    {
        store_ = std::move(store);
        verifiedFor_ = verifiedFor;
    }
    InstanceStore* store() const { return store_.get(); }
    static constexpr std::chrono::milliseconds kVerifiedFor{2000};

    // Returns the new token; empty when the instance's peer address already holds maxPerPeer
    // live instances, so that one client cannot fill the server's memory. When the address
    // holds its quota of instances not signed in, the one unused longest makes room if it had
    // a moment to sign in; else a burst may go up to eight times the quota, then is refused.
    std::string add(std::shared_ptr<Instance> instance);
    // nullptr when unknown or expired; a hit counts as use. With a store, raises RpcError for
    // a bridge opened on another server, and rtl::EDatabaseError when the store fails.
    std::shared_ptr<Instance> find(const std::string& token);
    bool remove(const std::string& token);
    // Ends every instance idle for longer than its timeout (or than maxIdle when given); a busy
    // one counts as used now.
    int expireIdle();
    int expireIdle(std::chrono::steady_clock::duration maxIdle);
    size_t size() const;

    std::chrono::seconds idleTimeout() const { return idleTimeout_; }
    std::chrono::seconds unsignedTimeout() const { return unsignedTimeout_; }

private:
    struct Entry {
        std::shared_ptr<Instance> instance;
        Clock::time_point lastUsed;
        QString peer;
        bool signedIn = false; // which quota the entry counts in
        // With a store: the row's key, when it was last checked there, and whether this
        // process opened the instance.
        std::string key;
        Clock::time_point verified;
        bool local = true;
    };
    using Map = std::unordered_map<std::string, Entry>;
    // Under mutex_:
    void erased(const Entry& e);
    void reclassify(Entry& e);
    bool expired(const Entry& e, Clock::time_point now) const;
    bool fresh(const Entry& e, Clock::time_point now) const;
    std::string addLocal(std::shared_ptr<Instance> instance);
    // The store's answer for token (not under mutex_).
    std::shared_ptr<Instance> verify(const std::string& token);
    mutable std::mutex mutex_;
    Map entries_;
    std::chrono::seconds idleTimeout_;
    size_t maxPerPeer_;
    std::chrono::seconds unsignedTimeout_;
    size_t maxUnsignedPerPeer_;
    std::unordered_map<QString, size_t> perPeer_; // signed in
    std::unordered_map<QString, size_t> unsignedPerPeer_;
    std::unique_ptr<InstanceStore> store_;
    std::chrono::milliseconds verifiedFor_{kVerifiedFor};
};

} // namespace appserver
