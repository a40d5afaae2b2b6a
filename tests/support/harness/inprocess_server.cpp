/*
 * Serves from inside the calling process: the database is made from its URL at construction, the
 * server in start().
 */
#include "inprocess_server.h"

#include "appserver/core/log.h"

namespace harness {

InProcessServer::InProcessServer(const QString& databaseUrl)
    : database_(std::make_unique<appserver::Database>(appserver::DatabaseUrl::parse(databaseUrl)))
{
}

InProcessServer::~InProcessServer()
{
    if (server_)
        server_->stop();
}

void InProcessServer::start(appserver::ServerOptions options, bool log)
{
    if (!log)
        appserver::setLogEnabled(false);
    // Port 0 lets the system choose a free port.
    options.port = 0;
    options.address = "127.0.0.1";
    server_ = std::make_unique<appserver::Server>(options, registry_, database_.get());
    server_->start();
}

} // namespace harness
