#pragma once

#include <memory>

#include <QString>

#include "appserver/core/database.h"
#include "appserver/core/registry.h"
#include "appserver/core/server.h"

namespace harness {

// The server library in this process on a free port of 127.0.0.1, for the tests that register
// methods of their own or read the server's state (instances, throttle) and for the benchmarks
// that split the CPU between client and server. Open the database, fill the registry and the
// data, then start(); stopped when the object goes.
class InProcessServer {
public:
    explicit InProcessServer(const QString& databaseUrl);
    ~InProcessServer();
    InProcessServer(const InProcessServer&) = delete;
    InProcessServer& operator=(const InProcessServer&) = delete;

    const appserver::Database& database() const { return *database_; }
    appserver::Registry& registry() { return registry_; }
    // Starts serving with options on a free port of 127.0.0.1 (their port and address are
    // ignored); per-call log lines off unless log.
    void start(appserver::ServerOptions options, bool log = false);

    appserver::Server& server() { return *server_; }
    int port() const { return server_ ? server_->port() : 0; }
    QString computerName() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

private:
    std::unique_ptr<appserver::Database> database_;
    appserver::Registry registry_;
    std::unique_ptr<appserver::Server> server_;
};

} // namespace harness
