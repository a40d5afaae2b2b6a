#include "appserver/core/server.h"

#include <algorithm>

#include <QSqlError>
#include <QSqlQuery>

#include "appserver/core/database.h"
#include "appserver/core/log.h"
#include "appserver/core/metrics.h"
#include "appserver/core/signin.h"
#include "protocol/messages.h"
#include "rtl/errors.h"

namespace appserver {

int defaultWorkerThreads()
{
    return std::max(2, int(std::thread::hardware_concurrency()));
}

int defaultIoThreads()
{
    return std::clamp((int(std::thread::hardware_concurrency()) + 3) / 4, 1, 4);
}

namespace {

LoginThrottle::Limits throttleLimits(const ServerOptions& o)
{
    LoginThrottle::Limits l;
    l.base = o.loginDelayBase;
    l.cap = o.loginDelayCap;
    l.failuresPerMinute = o.loginFailuresPerMinute;
    l.concurrentChecks = o.concurrentPasswordChecks;
    return l;
}

const std::string& busyReply()
{
    static const std::string body = protocol::dump(protocol::makeError(
        nullptr, protocol::kServerBusy,
        QStringLiteral("El servidor de aplicaciones está ocupado; inténtelo de nuevo")));
    return body;
}

CallSeries& busySeries()
{
    static CallSeries& s = metrics().series({});
    return s;
}

// Empty when the database answers a statement on the schema; else the reason, for the log.
QString databaseProblem(const Database& db)
{
    try {
        QSqlDatabase c = db.threadConnection();
        QSqlQuery q(c);
        if (!q.exec(QStringLiteral("SELECT 1 FROM GN_PROGR WHERE 1 = 0")))
            return q.lastError().text();
        return QString();
    } catch (const rtl::Exception& e) {
        return e.message();
    }
}

constexpr const char* kPlainText = "text/plain; charset=utf-8";

} // namespace

Server::Server(ServerOptions options, Registry& registry, const Database* database)
    : options_(std::move(options)), registry_(registry), database_(database),
      instances_(options_.idleTimeout, options_.maxInstancesPerClient, options_.unsignedTimeout,
                 options_.maxUnsignedPerClient),
      throttle_(throttleLimits(options_)),
      dispatcher_(registry_, instances_, database, options_.bridgeHosts)
{
    registerSignIn(registry_, throttle_);
}

Server::~Server()
{
    stop();
}

void Server::submit(std::shared_ptr<HttpExchange> exchange, bool delayServed)
{
    const auto received = std::chrono::steady_clock::now();
    const bool queued = pool_->trySubmit([this, exchange, delayServed, received] {
        CallOutcome out = dispatcher_.handle(exchange->body(), exchange->peer(), delayServed);
        if (out.deferBy.count() > 0) {
            exchange->after(out.deferBy, [this, exchange] { submit(exchange, true); });
            return;
        }
        const int status = out.body.empty() ? 204 : 200;
        exchange->reply(status, std::move(out.body));
        out.series->record(callStatusOf(out.errorCode),
                           std::chrono::steady_clock::now() - received);
    });
    if (!queued) {
        busySeries().count(CallStatus::ServerBusy);
        exchange->reply(503, busyReply());
    }
}

void Server::serveProbe(std::shared_ptr<HttpExchange> exchange)
{
    const std::string& target = exchange->target();
    exchange->setContentType(kPlainText);
    if (target == "/healthz")
        return exchange->reply(200, "ok\n");
    if (target == "/readyz") {
        if (draining())
            return exchange->reply(503, "draining\n");
        if (!readiness_)
            return exchange->reply(200, "ready\n");
        return readiness_->ask([exchange](bool reachable) {
            if (reachable)
                exchange->reply(200, "ready\n");
            else
                exchange->reply(503, "database unreachable\n");
        });
    }
    exchange->setContentType(kMetricsContentType);
    exchange->reply(200, renderMetrics());
}

std::string Server::renderMetrics() const
{
    ServerGauges g;
    if (http_)
        g.transport = http_->stats();
    g.connectionCap = options_.maxConnectionsPerAddress;
    if (pool_) {
        g.queueDepth = pool_->queued();
        g.queueLimit = pool_->queueLimit();
        g.workers = std::uint64_t(pool_->threads());
    }
    g.instances = instances_.size();
    g.draining = draining();
    return metrics().render(g);
}

void Server::start()
{
    HttpOptions h;
    h.address = options_.address;
    h.port = options_.port;
    h.tlsCert = options_.tlsCert;
    h.tlsKey = options_.tlsKey;
    h.ioThreads = options_.ioThreads;
    h.path = protocol::kPath;
    h.limits = options_.http;
    h.limits.maxBodyBytes = options_.maxRequestBytes;
    h.maxConnectionsPerAddress = options_.maxConnectionsPerAddress;
    const std::vector<std::string> probePaths{"/healthz", "/readyz", "/metrics"};
    const auto probe = [this](std::shared_ptr<HttpExchange> e) { serveProbe(std::move(e)); };
    const int threads = std::max(1, options_.threads);
    pool_ = std::make_unique<WorkerPool>(threads, options_.queueLimit);
    if (database_)
        readiness_ =
            std::make_unique<ReadinessCheck>([db = database_] { return databaseProblem(*db); },
                                             options_.readinessReuse);
    if (!options_.metricsAddress.empty()) {
        HttpOptions m = h;
        m.address = options_.metricsAddress;
        m.port = options_.metricsPort;
        m.tlsCert.clear();
        m.tlsKey.clear();
        m.ioThreads = 1;
        m.path.clear();
        m.getPaths = probePaths;
        probes_ = std::make_unique<HttpServer>(
            m, [](std::shared_ptr<HttpExchange> e) { e->reply(404, "No encontrado"); }, probe);
        probes_->start();
    } else {
        h.getPaths = probePaths;
    }
    http_ = std::make_unique<HttpServer>(
        h, [this](std::shared_ptr<HttpExchange> e) { submit(std::move(e), false); }, probe);
    http_->start();
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    sweeper_ = std::thread([this] { sweep(); });
    logLine(QStringLiteral("listening on %1://%2:%3, %4 workers, %5 calls queued at most")
                .arg(tls() ? QStringLiteral("https") : QStringLiteral("http"),
                     QString::fromStdString(options_.address))
                .arg(http_->port())
                .arg(threads)
                .arg(options_.queueLimit));
    if (probes_)
        logLine(QStringLiteral("health and metrics on http://%1:%2")
                    .arg(QString::fromStdString(options_.metricsAddress))
                    .arg(probes_->port()));
}

void Server::sweep()
{
    const auto shortest = std::min(options_.idleTimeout, options_.unsignedTimeout);
    const auto period = std::clamp<std::chrono::seconds>(shortest / 4, std::chrono::seconds(1),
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
    draining_.store(true);
    // Connections first, so that no new call comes in; then the calls that run end.
    http_->stop();
    if (probes_)
        probes_->stop();
    pool_->stop();
    readiness_.reset();
    if (sweeper_.joinable())
        sweeper_.join();
}

} // namespace appserver
