#include "appserver/core/server.h"

#include <algorithm>

#include <httplib.h>

#include "appserver/core/log.h"
#include "appserver/core/signin.h"
#include "protocol/messages.h"
#include "rtl/errors.h"

namespace appserver {

Server::Server(ServerOptions options, Registry& registry, const Database* database)
    : options_(std::move(options)), registry_(registry), instances_(options_.idleTimeout, options_.maxInstancesPerClient),
      throttle_(options_.loginDelayBase, options_.loginDelayCap),
      dispatcher_(registry_, instances_, database, options_.bridgeHosts)
{
    registerSignIn(registry_, throttle_);
}

Server::~Server()
{
    stop();
}

void Server::start()
{
    if (options_.tlsCert.isEmpty() != options_.tlsKey.isEmpty())
        throw rtl::Exception(QStringLiteral("TLS necesita certificado y clave"));
    if (!options_.tlsCert.isEmpty()) {
        auto ssl = std::make_unique<httplib::SSLServer>(options_.tlsCert.toLocal8Bit().constData(),
                                                        options_.tlsKey.toLocal8Bit().constData());
        if (!ssl->is_valid())
            throw rtl::Exception(QStringLiteral("No se pueden cargar el certificado y la clave TLS"));
        http_ = std::move(ssl);
    } else {
        http_ = std::make_unique<httplib::Server>();
    }
    const int threads = std::max(2, options_.threads);
    http_->new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    http_->set_tcp_nodelay(true);
    http_->set_keep_alive_max_count(1u << 30);
    http_->set_keep_alive_timeout(10);
    http_->set_read_timeout(30, 0);
    http_->set_write_timeout(120, 0);
    http_->set_payload_max_length(options_.maxRequestBytes);
    http_->Post(protocol::kPath, [this](const httplib::Request& req, httplib::Response& res) {
        std::string body = dispatcher_.handle(req.body, req.remote_addr);
        if (body.empty()) {
            res.status = 204;
            return;
        }
        // set_content() would copy the body: a data packet can be tens of megabytes.
        res.body = std::move(body);
        res.set_header("Content-Type", protocol::kContentType);
    });

    if (options_.port == 0) {
        port_ = http_->bind_to_any_port(options_.address);
        if (port_ <= 0)
            port_ = 0;
    } else if (http_->bind_to_port(options_.address, options_.port)) {
        port_ = options_.port;
    }
    if (port_ == 0)
        throw rtl::Exception(QStringLiteral("No se puede escuchar en %1:%2")
                                 .arg(QString::fromStdString(options_.address))
                                 .arg(options_.port));
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    listener_ = std::thread([this] { http_->listen_after_bind(); });
    // stop() before the listener runs would be lost and leave it blocked in accept().
    for (int i = 0; i < 5000 && !http_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sweeper_ = std::thread([this] { sweep(); });
    logLine(QStringLiteral("listening on %1://%2:%3, %4 worker threads")
                .arg(tls() ? QStringLiteral("https") : QStringLiteral("http"),
                     QString::fromStdString(options_.address))
                .arg(port_)
                .arg(threads));
}

void Server::sweep()
{
    const auto period = std::clamp<std::chrono::seconds>(options_.idleTimeout / 4,
                                                         std::chrono::seconds(1),
                                                         std::chrono::seconds(60));
    std::unique_lock lock(mutex_);
    while (running_) {
        stopped_.wait_for(lock, period);
        if (!running_)
            break;
        lock.unlock();
        const int n = instances_.expireIdle();
        if (n > 0)
            logLine(QStringLiteral("%1 idle instances expired").arg(n));
        lock.lock();
    }
}

void Server::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        running_ = false;
    }
    stopped_.notify_all();
    http_->stop();
    if (listener_.joinable())
        listener_.join();
    if (sweeper_.joinable())
        sweeper_.join();
}

} // namespace appserver
