#include "appserver/core/server.h"

#include <algorithm>
#include <thread>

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
    // The cores the I/O threads leave: more threads than cores made a busy server slower (each
    // short call woke one more sleeping worker to compete for the cores). At least four, so that
    // a few long calls (runs) do not hold every worker.
    return std::max(4, int(std::thread::hardware_concurrency()) - defaultIoThreads());
}

int defaultIoThreads()
{
    // Each thread runs its own connections: under many clients the reading, parsing and
    // writing, not the calls, is what a quarter of the cores could not keep up with.
    return std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, 8);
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

const std::string& stoppingReply()
{
    static const std::string body = protocol::dump(protocol::makeError(
        nullptr, protocol::kServerBusy,
        QStringLiteral("El servidor de aplicaciones se está deteniendo; inténtelo de nuevo")));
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
    // Servers sharing PostgreSQL answer each other's instances; a SQLite file has one server.
    if (database_ && database_->kind() == QLatin1String("PG")) {
        instances_.setStore(std::make_unique<InstanceStore>(*database_, options_.idleTimeout,
                                                            options_.unsignedTimeout));
        failures_ = std::make_unique<SharedFailures>(
            *database_, std::chrono::seconds(60),
            std::chrono::duration_cast<std::chrono::seconds>(throttle_.limits().forgetAfter));
    }
    registerSignIn(registry_, throttle_, failures_.get());
}

Server::~Server()
{
    stop();
}

namespace {

// A request between its I/O thread and its worker. While a sleeping worker wakes for it (tens
// of microseconds), the I/O thread reads the body into its request; whichever side comes
// first reads it, and the worker waits for a reading under way (a small body's, microseconds).
struct Pending {
    explicit Pending(std::shared_ptr<HttpExchange> e) : exchange(std::move(e)) {}

    // True for the side that is to read the body.
    bool claim()
    {
        int unread = 0;
        return state.compare_exchange_strong(unread, 1, std::memory_order_acq_rel);
    }
    void readNow()
    {
        read = Dispatcher::read(exchange->body());
        state.store(2, std::memory_order_release);
    }
    ReadRequest& get()
    {
        if (claim())
            readNow();
        else
            while (state.load(std::memory_order_acquire) != 2)
                std::this_thread::yield();
        return read;
    }

    std::shared_ptr<HttpExchange> exchange;
    std::atomic<int> state{0}; // unread, being read, read
    ReadRequest read;
};

// Larger bodies are read on the worker: the I/O thread serves other connections meanwhile.
constexpr size_t kReadAheadBytes = 16u << 10;

} // namespace

void Server::submit(std::shared_ptr<HttpExchange> exchange, bool delayServed)
{
    // A deferred sign-in was counted when it first came in.
    if (!delayServed) {
        if (draining_.load(std::memory_order_relaxed))
            return exchange->reply(503, stoppingReply());
        inFlight_.fetch_add(1, std::memory_order_relaxed);
    }
    const auto received = std::chrono::steady_clock::now();
    // Taken before the worker may touch the body.
    const bool small = exchange->body().size() <= kReadAheadBytes;
    auto pending = std::make_shared<Pending>(std::move(exchange));
    bool wakes = false;
    const bool queued = pool_->trySubmit(
        [this, pending, delayServed, received] {
            bool deferred = false;
            struct Ended {
                Server* server;
                const bool& deferred;
                ~Ended()
                {
                    if (!deferred)
                        server->callEnded();
                }
            } ended{this, deferred};
            HttpExchange& e = *pending->exchange;
            CallOutcome out = dispatcher_.run(pending->get(), e.peer(), delayServed,
                                              e.acceptsStream() ? &e : nullptr);
            if (out.deferBy.count() > 0) {
                deferred = true;
                e.after(out.deferBy, [this, again = pending->exchange] { submit(again, true); });
                return;
            }
            if (!out.streamed) {
                const int status = out.body.empty() ? 204 : 200;
                e.reply(status, std::move(out.body));
            }
            out.series->record(callStatusOf(out.errorCode),
                               std::chrono::steady_clock::now() - received);
        },
        wakes);
    if (!queued) {
        busySeries().count(CallStatus::ServerBusy);
        pending->exchange->reply(503, busyReply());
        callEnded();
        return;
    }
    // Only while the server is nearly idle: under load the I/O threads have other connections
    // to serve, and the woken worker reads the body as soon.
    const bool nearlyIdle = inFlight_.load(std::memory_order_relaxed) <=
                            size_t(std::max(1, options_.ioThreads));
    if (wakes && small && nearlyIdle && pending->claim())
        pending->readNow();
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

void Server::callEnded()
{
    if (inFlight_.fetch_sub(1, std::memory_order_acq_rel) == 1 && draining_.load()) {
        std::lock_guard lock(mutex_);
        idle_.notify_all();
    }
}

void Server::listen()
{
    if (http_)
        return;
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
    h.trustedProxies = options_.trustedProxies;
    h.streamType = protocol::kPacketLinesType;
    const std::vector<std::string> probePaths{"/healthz", "/readyz", "/metrics"};
    const auto probe = [this](std::shared_ptr<HttpExchange> e) { serveProbe(std::move(e)); };
    if (!options_.metricsAddress.empty()) {
        HttpOptions m = h;
        m.address = options_.metricsAddress;
        m.port = options_.metricsPort;
        m.tlsCert.clear();
        m.tlsKey.clear();
        m.ioThreads = 1;
        m.path.clear();
        m.getPaths = probePaths;
        auto probes = std::make_unique<HttpServer>(
            m, [](std::shared_ptr<HttpExchange> e) { e->reply(404, "No encontrado"); }, probe);
        probes->listen();
        probes_ = std::move(probes);
    } else {
        h.getPaths = probePaths;
    }
    auto http = std::make_unique<HttpServer>(
        h, [this](std::shared_ptr<HttpExchange> e) { submit(std::move(e), false); }, probe);
    http->listen();
    http_ = std::move(http);
}

void Server::start()
{
    listen();
    const int threads = std::max(1, options_.threads);
    pool_ = std::make_unique<WorkerPool>(threads, options_.queueLimit);
    if (database_)
        readiness_ =
            std::make_unique<ReadinessCheck>([db = database_] { return databaseProblem(*db); },
                                             options_.readinessReuse);
    if (probes_)
        probes_->start();
    http_->start();
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    sweeper_ = std::thread([this] { sweep(); });
    if (database_ && !registry_.maintenance().empty())
        maintenance_ = std::make_unique<Maintenance>(registry_.maintenance(), *database_);
    logInfo(QStringLiteral("listening on %1://%2:%3, %4 workers, %5 calls queued at most")
                .arg(tls() ? QStringLiteral("https") : QStringLiteral("http"),
                     QString::fromStdString(options_.address))
                .arg(http_->port())
                .arg(threads)
                .arg(options_.queueLimit));
    if (probes_)
        logInfo(QStringLiteral("health and metrics on http://%1:%2")
                    .arg(QString::fromStdString(options_.metricsAddress))
                    .arg(probes_->port()));
}

void Server::drain()
{
    draining_.store(true);
    if (http_)
        http_->drain();
    logInfo(QStringLiteral("draining: new connections refused, %1 calls under way")
                .arg(inFlight_.load()));
}

bool Server::waitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return inFlight_.load() == 0; });
}

void Server::drainDeadlinePassed()
{
    logWarning(QStringLiteral("drain deadline passed with %1 calls under way")
                   .arg(inFlight_.load()));
    for (const auto& hook : registry_.drainDeadlineHooks()) {
        try {
            hook();
        } catch (const std::exception& e) {
            logError(QStringLiteral("drain deadline hook: ") + QString::fromLocal8Bit(e.what()));
        }
    }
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
            logInfo(QStringLiteral("%1 idle instances expired").arg(n));
        if (failures_) {
            try {
                failures_->expire();
            } catch (const rtl::Exception& e) {
                logWarning(QStringLiteral("sign-in failures: ") + e.message());
            }
        }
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
    if (pool_)
        pool_->stop();
    readiness_.reset();
    maintenance_.reset();
    if (sweeper_.joinable())
        sweeper_.join();
}

} // namespace appserver
