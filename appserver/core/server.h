#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QString>

#include "appserver/core/dispatcher.h"
#include "appserver/core/http_server.h"
#include "appserver/core/instances.h"
#include "appserver/core/maintenance.h"
#include "appserver/core/readiness.h"
#include "appserver/core/registry.h"
#include "appserver/core/shared_failures.h"
#include "appserver/core/throttle.h"
#include "appserver/core/worker_pool.h"

namespace appserver {

class Database;

int defaultWorkerThreads(); // the cores the I/O threads leave, at least 4
int defaultIoThreads();     // half the cores, 1 to 8

struct ServerOptions {
    std::string address = "127.0.0.1";
    int port = 8211; // 0: any free port (see Server::port())
    QString tlsCert; // both set: HTTPS
    QString tlsKey;
    int threads = defaultWorkerThreads(); // workers running calls; a long call holds one
    size_t queueLimit = 512;            // calls waiting for a worker; beyond, answered 503 at once
    int ioThreads = defaultIoThreads(); // connections: accept, read, write
    size_t maxRequestBytes = 8u << 20;
    HttpLimits http; // head, body and keep-alive timeouts, header limits
    std::chrono::seconds idleTimeout{30 * 60};
    std::chrono::seconds unsignedTimeout{60}; // an instance not signed in
    std::chrono::milliseconds loginDelayBase{500};
    std::chrono::milliseconds loginDelayCap{8000};
    int loginFailuresPerMinute = 30; // per address
    int concurrentPasswordChecks = 2;
    size_t maxInstancesPerClient = 1000; // signed-in instances per client address, 0 = no limit
    size_t maxUnsignedPerClient = 64;    // instances not signed in per client address
    QStringList bridgeHosts;             // Set_Appserver targets besides loopback ("*" = any)
    // Reverse proxies whose X-Forwarded-For gives the client's address (IP addresses).
    std::vector<std::string> trustedProxies;
    // Open connections of one client address; the next is closed at accept. 0 = no cap.
    size_t maxConnectionsPerAddress = 512;
    // /healthz, /readyz and /metrics on a listener of their own (plain HTTP) instead of the
    // main one; empty: on the main one.
    std::string metricsAddress;
    int metricsPort = 0; // 0: any free port (see Server::metricsPort())
    // /readyz reuses a database check this recent instead of running another.
    std::chrono::milliseconds readinessReuse{1000};
};

// The protocol server: listens on its own threads once started. The registry must be complete
// before start(); the core adds ProgramLogin to it. Besides POST /rpc it answers GET /healthz
// (alive), /readyz (the database answers and the server is not draining) and /metrics
// (Prometheus text), before any sign-in.
class Server {
public:
    Server(ServerOptions options, Registry& registry, const Database* database);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Loads the TLS files (UsageError) and binds the address (ListenError) without serving
    // yet, so that a start that cannot listen touches nothing else.
    void listen();
    // Listens when listen() was not called, and serves.
    void start();
    // Stopping: new connections are refused and new requests answered 503; the calls under way
    // go on, and every reply from now on closes its connection.
    void drain();
    // Waits until no call is under way, at most timeout; true when none is.
    bool waitIdle(std::chrono::milliseconds timeout);
    // The drain's deadline has passed with calls under way: runs the registry's drain-deadline
    // hooks (the process ends next).
    void drainDeadlinePassed();
    bool draining() const { return draining_.load(); }
    size_t callsInFlight() const { return inFlight_.load(); }
    void stop();

    int port() const { return http_ ? http_->port() : 0; }
    // The health and metrics listener's port; 0 when they are on the main one.
    int metricsPort() const { return probes_ ? probes_->port() : 0; }
    // While draining, /readyz answers 503 so that a balancer sends no new clients.
    void setDraining(bool draining) { draining_.store(draining); }
    // What /metrics answers.
    std::string renderMetrics() const;
    bool tls() const { return !options_.tlsCert.isEmpty(); }
    InstanceTable& instances() { return instances_; }
    LoginThrottle& throttle() { return throttle_; }
    size_t connections() const { return http_ ? http_->connections() : 0; }

private:
    void sweep();
    // Hands a request to the workers, or answers 503 when they have no room.
    void submit(std::shared_ptr<HttpExchange> exchange, bool delayServed);
    void callEnded();
    // GET /healthz, /readyz, /metrics, on an I/O thread.
    void serveProbe(std::shared_ptr<HttpExchange> exchange);

    ServerOptions options_;
    Registry& registry_;
    const Database* database_;
    InstanceTable instances_;
    LoginThrottle throttle_;
    std::unique_ptr<SharedFailures> failures_; // servers sharing PostgreSQL
    Dispatcher dispatcher_;
    std::unique_ptr<HttpServer> http_;
    std::unique_ptr<HttpServer> probes_; // options_.metricsAddress
    std::unique_ptr<WorkerPool> pool_;
    std::atomic<bool> draining_{false};
    // After the listeners: gone first, with the requests it holds, while they still stand.
    std::unique_ptr<ReadinessCheck> readiness_;
    std::thread sweeper_;
    std::unique_ptr<Maintenance> maintenance_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool running_ = false;
    std::atomic<size_t> inFlight_{0}; // requests handed to the workers and not answered yet
    std::condition_variable idle_;    // inFlight_ reached 0 while draining
};

} // namespace appserver
