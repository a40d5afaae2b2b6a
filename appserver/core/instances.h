#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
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
    std::unique_ptr<protocol::Client> forward;  // under session->callMutex()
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

    explicit InstanceTable(std::chrono::seconds idleTimeout, size_t maxPerPeer = 0)
        : idleTimeout_(idleTimeout), maxPerPeer_(maxPerPeer) {}

    // Returns the new token; empty when the instance's peer address already holds maxPerPeer
    // live instances (0 = no limit), so that one client cannot fill the server's memory.
    std::string add(std::shared_ptr<Instance> instance);
    // nullptr when unknown or expired; a hit counts as use.
    std::shared_ptr<Instance> find(const std::string& token);
    bool remove(const std::string& token);
    // Ends every instance idle for longer than the timeout (or than maxIdle when given); a busy
    // one counts as used now.
    int expireIdle();
    int expireIdle(std::chrono::steady_clock::duration maxIdle);
    size_t size() const;

    std::chrono::seconds idleTimeout() const { return idleTimeout_; }

private:
    struct Entry {
        std::shared_ptr<Instance> instance;
        Clock::time_point lastUsed;
        QString peer;
    };
    void erased(const Entry& e);  // under mutex_
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::chrono::seconds idleTimeout_;
    size_t maxPerPeer_;
    std::unordered_map<QString, size_t> perPeer_;
};

} // namespace appserver
