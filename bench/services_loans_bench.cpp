// DtsPBpDecom fetching about 100,000 active loans from nbpdecom-server started as its own
// process: time per fetch, bytes on the wire (a counting loopback relay), peak memory of the
// server (VmHWM) and of the client (ru_maxrss).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "protocol/messages.h"
#include "appserver/services/demo/demo_data.h"
#include "host/data/sclientdataset.h"
#include "host/remote/sdcomconnection.h"
#include "schema/schema.h"

namespace {

const QString kPassword = QStringLiteral("bench-clave-100k");
// Company 1 holds about 80 % of the loans and 88 % of those are active.
constexpr int kLoans = 142000;

// A loopback relay that counts the bytes in both directions.
class CountingRelay {
public:
    explicit CountingRelay(int target) : target_(target)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~CountingRelay()
    {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    qint64 bytes() const { return bytes_; }
    void reset() { bytes_ = 0; }

private:
    static void noDelay(int s)
    {
        int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    void run()
    {
        while (!stop_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0)
                return;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(quint16(target_));
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            noDelay(client);
            noDelay(server);
            std::thread([this, client, server] { pump(client, server); }).detach();
        }
    }
    void pump(int a, int b)
    {
        char buf[1 << 16];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, 500) < 0 || stop_)
                break;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                bytes_ += n;
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(fds[1 - i].fd, buf + done, size_t(n - done));
                    if (w <= 0) {
                        closed = true;
                        break;
                    }
                    done += w;
                }
            }
            if (closed)
                break;
        }
        ::close(a);
        ::close(b);
    }
    int target_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<qint64> bytes_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

qint64 vmHwmKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

struct ServerProcess {
    QTemporaryDir dir;
    QProcess process;
    int port = 0;

    ServerProcess()
    {
        const QString path = dir.filePath(QStringLiteral("loans.sqlite"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("seed"));
            db.setDatabaseName(path);
            db.open();
            schema::applySchema(db);
            appsrv::demo::DemoOptions o;
            o.loans = kLoans;
            o.employees = 5000;
            o.password = kPassword;
            appsrv::demo::seedDemoData(db, QStringLiteral("SQLite"), o);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("seed"));
        process.setProgram(QStringLiteral(CBP_SERVER_BINARY));
        process.setArguments({QStringLiteral("--database"), path, QStringLiteral("--port"),
                              QStringLiteral("0"), QStringLiteral("--quiet")});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        process.waitForStarted();
        // "nbpdecom-server listening on port N"
        while (port == 0 && process.waitForReadyRead(30000)) {
            const QByteArray line = process.readLine();
            if (line.contains("listening on port"))
                port = line.trimmed().split(' ').last().toInt();
        }
        if (port == 0)
            throw std::runtime_error("nbpdecom-server did not start");
    }
    ~ServerProcess()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
};

void BM_LoanProviderFetch(benchmark::State& state)
{
    static ServerProcess server;
    CountingRelay relay(server.port);
    hostfw::SDCOMConnection c;
    c.setComputerName(QStringLiteral("127.0.0.1:%1").arg(relay.port()));
    c.setServerGUID(QLatin1String(protocol::kClassicServer.classId));
    c.setServerName(QLatin1String(protocol::kClassicServer.progId));
    rtl::Variant login = rtl::Variant::arrayOf(
        {rtl::Variant("A"), rtl::Variant("DEMO"), rtl::Variant(kPassword), rtl::Variant("U"),
         rtl::Variant(1), rtl::Variant("NBpDecom"), rtl::Variant("127.0.0.1"),
         rtl::Variant("DCOM"), rtl::Variant("N")});
    rtl::Variant out = rtl::Variant::createArray(0, -1), err{QString()};
    if (c.appServer().call(QStringLiteral("ProgramLogin"), login, out, err).toInt() != 0) {
        state.SkipWithError(err.toStringOrEmpty().toUtf8().constData());
        return;
    }
    relay.reset();
    int rows = 0;
    for (auto _ : state) {
        SClientDataSet ds;
        ds.setRemoteServer(&c);
        ds.setProviderName(QStringLiteral("DtsPBpDecom"));
        ds.setCommandText(QStringLiteral("SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'"));
        ds.open();
        rows = ds.recordCount();
        benchmark::DoNotOptimize(rows);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["rows"] = rows;
    state.counters["bytes_per_fetch"] =
        benchmark::Counter(double(relay.bytes()) / double(state.iterations()));
    state.counters["bytes_per_row"] =
        benchmark::Counter(double(relay.bytes()) / double(state.iterations()) / std::max(rows, 1));
    state.counters["server_VmHWM_kB"] = double(vmHwmKb(server.process.processId()));
    state.counters["client_maxrss_kB"] = double(usage.ru_maxrss);
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_LoanProviderFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
