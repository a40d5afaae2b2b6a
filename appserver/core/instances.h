#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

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

    // Returns the new token; empty when the instance's peer address already holds maxPerPeer
    // live instances, so that one client cannot fill the server's memory. When the address
    // holds its quota of instances not signed in, the one unused longest makes room if it had
    // a moment to sign in; else a burst may go up to eight times the quota, then is refused.
    std::string add(std::shared_ptr<Instance> instance);
    // nullptr when unknown or expired; a hit counts as use.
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
    };
    using Map = std::unordered_map<std::string, Entry>;
    // Under mutex_:
    void erased(const Entry& e);
    void reclassify(Entry& e);
    bool expired(const Entry& e, Clock::time_point now) const;
    mutable std::mutex mutex_;
    Map entries_;
    std::chrono::seconds idleTimeout_;
    size_t maxPerPeer_;
    std::chrono::seconds unsignedTimeout_;
    size_t maxUnsignedPerPeer_;
    std::unordered_map<QString, size_t> perPeer_; // signed in
    std::unordered_map<QString, size_t> unsignedPerPeer_;
};

} // namespace appserver
