#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QString>

#include "appserver/core/dispatcher.h"
#include "appserver/core/instances.h"
#include "appserver/core/registry.h"
#include "appserver/core/throttle.h"

namespace httplib {
class Server;
}

namespace appserver {

class Database;

struct ServerOptions {
    std::string address = "127.0.0.1";
    int port = 8211;             // 0: any free port (see Server::port())
    QString tlsCert;             // both set: HTTPS
    QString tlsKey;
    int threads = 64;            // one per open connection, long calls hold theirs
    size_t maxRequestBytes = 8u << 20;
    std::chrono::seconds idleTimeout{30 * 60};
    std::chrono::milliseconds loginDelayBase{500};
    std::chrono::milliseconds loginDelayCap{8000};
    size_t maxInstancesPerClient = 1000;  // live instances per client address, 0 = no limit
    QStringList bridgeHosts;     // Set_Appserver targets besides loopback ("*" = any)
};

// The protocol server: listens on its own threads once started. The registry must be complete
// before start(); the core adds ProgramLogin to it.
class Server {
public:
    Server(ServerOptions options, Registry& registry, const Database* database);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts serving; raises rtl::Exception when the address cannot be bound or the
    // TLS files cannot be loaded.
    void start();
    void stop();

    int port() const { return port_; }
    bool tls() const { return !options_.tlsCert.isEmpty(); }
    InstanceTable& instances() { return instances_; }
    LoginThrottle& throttle() { return throttle_; }

private:
    void sweep();

    ServerOptions options_;
    Registry& registry_;
    InstanceTable instances_;
    LoginThrottle throttle_;
    Dispatcher dispatcher_;
    std::unique_ptr<httplib::Server> http_;
    std::thread listener_;
    std::thread sweeper_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool running_ = false;
    int port_ = 0;
};

} // namespace appserver
