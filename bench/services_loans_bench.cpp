// The loan dataset at scale: DtsPBpDecom opening about 100,000 active loans from nbpdecom-server
// started as its own process, against the limit measured in the same run: the same SELECT through
// the SQLite C API written as the same JSON packet, in this process.
//
// The limit is the fastest of five rounds, taken before the fetches and again after them (a
// machine that is busy for a moment makes one round slow, never one fast); the open is the
// fastest of ten fetches in a row, and its median is printed too. Also printed: the server's part
// (request sent to the reply's last byte, seen by a counting loopback relay), the client's part
// (reply's last byte to the open done), the bytes on the wire, the peak RSS of each side during
// the fetches and the server's RSS after the first and the tenth fetch; then `ratio` lines
// (1.00 = the limit). CBP_BENCH_LOANS=n sets the loans in the file (142,000: about 100,000
// active ones in company 1).
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QFile>

#include "appserver/core/database.h"
#include "appserver/services/demo/demo_data.h"
#include "host/data/sclientdataset.h"
#include "host/remote/sdcomconnection.h"
#include "protocol/json_writer.h"
#include "protocol/selection/loan_columns.h"
#include "protocol/selection/loan_selection.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "tests/support/harness/server_data.h"
#include "tests/support/harness/server_process.h"
#include "tests/support/harness/signin.h"

namespace {

const QString kPassword = QStringLiteral("bench-clave-100k");
const QString kStatement = QStringLiteral("SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'");
// Company 1 holds about 80 % of the loans and 88 % of those are active: about 100,000.
int loansInFile()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("CBP_BENCH_LOANS", &ok);
    return ok && n > 0 ? n : 142000;
}
constexpr int kFetches = 10;
constexpr int kLimitRounds = 5;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now()
                                                                    .time_since_epoch())
        .count();
}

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
    // Steady-clock nanoseconds of the last byte seen towards the server and from it.
    qint64 lastRequestNs() const { return lastRequest_; }
    qint64 lastReplyNs() const { return lastReply_; }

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
                (i == 0 ? lastRequest_ : lastReply_) = nowNs();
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
    std::atomic<qint64> lastRequest_{0};
    std::atomic<qint64> lastReply_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A value of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when unreadable.
qint64 statusKb(qint64 pid, const char* key)
{
    QFile f(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Starts the peak RSS (VmHWM) of a process again from its current RSS.
void resetPeak(qint64 pid)
{
    QFile f(pid ? QStringLiteral("/proc/%1/clear_refs").arg(pid)
                : QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// The server process over its own SQLite file holding the demo data at scale.
struct LoanServer {
    harness::ServerDatabase file{false, QStringLiteral("loans.sqlite")};
    harness::ServerProcess process{seeded(file.url())};

    static harness::ProcessOptions seeded(const QString& path)
    {
        {
            const appserver::Database db(appserver::DatabaseUrl::parse(path));
            appserver::demo::DemoOptions o;
            o.loans = loansInFile();
            o.employees = std::max(50, int(qint64(o.loans) * 5000 / 142000));
            o.password = kPassword;
            harness::seedDemo(db, o);
        }
        return {path, {QStringLiteral("--quiet")}, harness::DemoSize{}, QString(), {}};
    }
};

// Stored date-time text "yyyy-MM-dd[ HH:mm:ss[.zzz]]" to a date-time; false when it is not one.
bool parseStoredDate(const char* s, int n, TDateTime& out)
{
    auto num = [&](int at, int len) {
        int v = 0;
        for (int i = at; i < at + len; ++i) {
            if (i >= n || s[i] < '0' || s[i] > '9')
                return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    const int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (y < 0 || m < 0 || d < 0 || !rtl::tryEncodeDate(y, m, d, out))
        return false;
    if (n >= 19) {
        const int hh = num(11, 2), mm = num(14, 2), ss = num(17, 2);
        const int ms = n >= 23 ? num(20, 3) : 0;
        TDateTime t = 0;
        if (hh < 0 || mm < 0 || ss < 0 || ms < 0 || !rtl::tryEncodeTime(hh, mm, ss, ms, t))
            return false;
        out = out >= 0 ? out + t : out - t;
    }
    return true;
}

// The limit: the provider's SELECT through the SQLite C API, written as the packet the
// provider sends (same fields, same cell forms). Returns the text's size.
size_t limitFetch(const QString& path, std::string& out)
{
    using protocol::loans::ColumnKind;
    const auto query =
        protocol::selection::loanQuery(protocol::selection::parseLoanSelection(kStatement), 1);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open the database");
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = query.sql.toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    for (const auto& p : query.params) {
        const int at = sqlite3_bind_parameter_index(st, (":" + p.name).toUtf8().constData());
        if (at > 0)
            sqlite3_bind_int64(st, at, p.value.toInt64());
    }
    const auto columns = protocol::loans::loanColumns();
    out.clear();
    protocol::JsonWriter w(out);
    w.raw("{\"fields\":[");
    for (size_t i = 0; i < columns.size(); ++i) {
        const auto& c = columns[i];
        const char* type = c.kind == ColumnKind::SmallInt  ? "ftSmallint"
                           : c.kind == ColumnKind::Integer ? "ftInteger"
                           : c.kind == ColumnKind::Float   ? "ftFloat"
                           : c.kind == ColumnKind::Date    ? "ftDateTime"
                           : c.fixed                       ? "ftFixedChar"
                                                           : "ftString";
        w.raw(i ? ",{\"name\":" : "{\"name\":").string(std::string_view(c.name));
        w.raw(",\"type\":\"").raw(type).raw("\"}");
    }
    w.raw("],\"rows\":[");
    bool first = true;
    while (sqlite3_step(st) == SQLITE_ROW) {
        w.raw(first ? "[" : ",[");
        first = false;
        for (int i = 0; i < int(columns.size()); ++i) {
            if (i)
                w.ch(',');
            if (sqlite3_column_type(st, i) == SQLITE_NULL) {
                w.null();
                continue;
            }
            switch (columns[size_t(i)].kind) {
            case ColumnKind::SmallInt:
            case ColumnKind::Integer:
                w.integer(sqlite3_column_int64(st, i));
                break;
            case ColumnKind::Float:
                w.number(sqlite3_column_double(st, i));
                break;
            case ColumnKind::Date: {
                const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                TDateTime dt = 0;
                if (parseStoredDate(t, sqlite3_column_bytes(st, i), dt))
                    w.number(dt);
                else
                    w.null();
                break;
            }
            case ColumnKind::Text:
                w.string(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                          size_t(sqlite3_column_bytes(st, i))));
                break;
            }
        }
        w.ch(']');
    }
    w.raw("]}");
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out.size();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double fastest(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Rounds of the limit, added to times; returns the text's size.
size_t limitRounds(const QString& path, std::vector<double>& times)
{
    std::string text;
    size_t bytes = 0;
    for (int i = 0; i < kLimitRounds; ++i) {
        const qint64 t0 = nowNs();
        bytes = limitFetch(path, text);
        times.push_back(double(nowNs() - t0) / 1e6);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    // The client side runs as in the host executable, whose large blocks go back to the system.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    QCoreApplication app(argc, argv);
    LoanServer server;
    if (!server.process.running()) {
        std::fprintf(stderr, "nbpdecom-server did not start\n");
        return 1;
    }
    const qint64 serverPid = server.process.processId();

    // The limit, measured first (its file pages then are warm for the server too).
    std::vector<double> limitMs;
    const size_t limitBytes = limitRounds(server.file.url(), limitMs);

    CountingRelay relay(server.process.port());
    std::unique_ptr<hostfw::SDCOMConnection> connection;
    try {
        connection = harness::signedIn(QStringLiteral("127.0.0.1:%1").arg(relay.port()),
                                       QStringLiteral("DEMO"), kPassword, 1, harness::kProgram);
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "sign-in failed: %s\n", e.what());
        return 1;
    }
    hostfw::SDCOMConnection& c = *connection;

    std::vector<double> openMs, serverMs, clientMs;
    int rows = 0;
    qint64 wire = 0, serverRssFirst = 0, serverRssLast = 0;
    resetPeak(0);
    resetPeak(serverPid);
    const qint64 clientBase = statusKb(0, "VmRSS");
    for (int i = 0; i < kFetches; ++i) {
        relay.reset();
        const qint64 t0 = nowNs();
        {
            SClientDataSet ds;
            ds.setRemoteServer(&c);
            ds.setProviderName(QStringLiteral("DtsPBpDecom"));
            ds.setCommandText(kStatement);
            ds.open();
            const qint64 t1 = nowNs();
            rows = ds.recordCount();
            openMs.push_back(double(t1 - t0) / 1e6);
            serverMs.push_back(double(relay.lastReplyNs() - std::max(t0, relay.lastRequestNs())) /
                               1e6);
            clientMs.push_back(double(t1 - relay.lastReplyNs()) / 1e6);
        }
        wire = relay.bytes();
        if (i == 0)
            serverRssFirst = statusKb(serverPid, "VmRSS");
        serverRssLast = statusKb(serverPid, "VmRSS");
    }
    const qint64 clientPeak = statusKb(0, "VmHWM");
    const qint64 serverPeak = statusKb(serverPid, "VmHWM");
    limitRounds(server.file.url(), limitMs);

    const double limit = fastest(limitMs), open = fastest(openMs);
    std::printf("rows                      %d\n", rows);
    std::printf("limit_ms                  %.1f  (fastest of %zu rounds of the SQLite C API SELECT "
                "written as the same JSON, %zu bytes; median %.1f)\n",
                limit, limitMs.size(), limitBytes, median(limitMs));
    std::printf("open_ms                   %.1f  (fastest of %d; median %.1f)\n", open, kFetches,
                median(openMs));
    std::printf("server_ms                 %.1f\n", median(serverMs));
    std::printf("client_ms                 %.1f\n", median(clientMs));
    std::printf("wire_bytes                %lld\n", static_cast<long long>(wire));
    std::printf("client_peak_MB            %.1f  (%.1f before the fetches)\n",
                double(clientPeak) / 1024, double(clientBase) / 1024);
    std::printf("server_peak_MB            %.1f\n", double(serverPeak) / 1024);
    std::printf("server_rss_after_1_MB     %.1f\n", double(serverRssFirst) / 1024);
    std::printf("server_rss_after_%d_MB    %.1f\n", kFetches, double(serverRssLast) / 1024);
    std::printf("ratio open/limit          %.2f  (target <= 1.25; must stay within 2)\n",
                open / limit);
    std::printf("check client_peak_MB      %.1f  (must stay under 150)\n",
                double(clientPeak) / 1024);
    std::printf("check server_rss_growth_MB %.1f  (must stay within 100)\n",
                double(serverRssLast - serverRssFirst) / 1024);
    return 0;
}
