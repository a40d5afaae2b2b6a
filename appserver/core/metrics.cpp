/*
 * Counts calls and server events in relaxed atomics and turns them into one Prometheus text on
 * request. A call's status and time go through CallSeries::record() into a status counter and one
 * histogram bucket; Metrics owns the series in a map whose mutex covers lookup and rendering, but
 * not recording. Metrics::render() collects the series' lines first, then writes each family's
 * head before its samples, adding the gauges handed in and figures read from the operating system.
 * Values are loaded one by one, so the text is not a snapshot of a single instant.
 */
#include "appserver/core/metrics.h"

#include <charconv>
#include <ctime>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include "appserver/sql/service_sql.h"
#include "protocol/messages.h"

namespace appserver {

namespace {

// Indexed by CallStatus, so the order must follow the enum. The size comes from Count: a name too
// many fails to compile, but a missing one leaves a null pointer at the end, which labels() would
// read as a string.
constexpr std::array<const char*, size_t(CallStatus::Count)> kStatusNames{"ok",
                                                                          "parse_error",
                                                                          "invalid_request",
                                                                          "method_not_found",
                                                                          "invalid_params",
                                                                          "internal_error",
                                                                          "unknown_class",
                                                                          "bad_token",
                                                                          "not_signed_in",
                                                                          "unknown_method",
                                                                          "unknown_provider",
                                                                          "access_denied",
                                                                          "too_many_instances",
                                                                          "server_busy",
                                                                          "application_error",
                                                                          "bridge_error",
                                                                          "other"};

constexpr std::array<const char*, size_t(SignInFailure::Count)> kSignInReasons{
    "malformed",     "throttled",           "bad_credentials",
    "inactive_user", "company_not_granted", "program_not_allowed"};

constexpr std::array<const char*, size_t(RunOutcome::Count)> kRunOutcomes{"done",
                                                                          "done_with_errors",
                                                                          "refused", "interrupted"};

// The bucket bounds in nanoseconds, for the comparison on each call.
constexpr auto kBoundNanos = [] {
    std::array<std::uint64_t, CallSeries::kBounds.size()> out{};
    // The conversion to an integer truncates, so half a nanosecond is added to round to the
    // nearest: 0.00025 s becomes 250000 ns even if the product lands just below it.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = std::uint64_t(CallSeries::kBounds[i] * 1e9 + 0.5);
    return out;
}();

void number(std::string& out, std::uint64_t v)
{
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error
    // code needs no test.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void number(std::string& out, double v)
{
    char buf[32];
    // Without a format or precision this gives the shortest text that reads back as the same
    // double, at most 24 characters, and does not depend on the locale.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Label values are the server's own names, escaped all the same as the format asks.
void labelValue(std::string& out, std::string_view v)
{
    for (char c : v) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
}

// {a="x",b="y"} from the pairs whose value is not empty (an empty label is an absent one).
std::string labels(std::initializer_list<std::pair<const char*, std::string_view>> pairs)
{
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (value.empty())
            continue;
        // out is empty only until the first pair is written, so that one opens the brace and later
        // ones get a comma. With method "call" and an empty name the result is {method="call"};
        // with no value at all it is the empty string, without braces.
        out.push_back(out.empty() ? '{' : ',');
        out += key;
        out += "=\"";
        labelValue(out, value);
        out.push_back('"');
    }
    if (!out.empty())
        out.push_back('}');
    return out;
}

void head(std::string& out, const char* name, const char* type, const char* help)
{
    out += "# HELP ";
    out += name;
    out.push_back(' ');
    out += help;
    out += "\n# TYPE ";
    out += name;
    out.push_back(' ');
    out += type;
    out.push_back('\n');
}

// T must be std::uint64_t or double to pick one number() overload; a bool or int converts to both
// equally well and does not compile, which is why render() casts the draining flag.
template <typename T>
void sample(std::string& out, const char* name, std::string_view labelText, T value)
{
    out += name;
    out += labelText;
    out.push_back(' ');
    number(out, value);
    out.push_back('\n');
}

template <typename T>
void single(std::string& out, const char* name, const char* type, const char* help, T value)
{
    head(out, name, type, help);
    sample(out, name, {}, value);
}

double wallSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::uint64_t residentBytes()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    unsigned long size = 0, resident = 0;
    // The first two fields are the total and the resident size in pages, so 1000 resident pages of
    // 4096 bytes give 4096000. A failed open or parse gives 0.
    const int n = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return n == 2 ? std::uint64_t(resident) * std::uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

std::uint64_t openDescriptors()
{
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return 0;
    std::uint64_t n = 0;
    // Leaves out . and .., the entries that are not descriptors; the comparison adds 1 or 0.
    while (const dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n > 0 ? n - 1 : 0; // the directory's own descriptor
}

} // namespace

CallStatus callStatusOf(int code)
{
    using namespace protocol;
    switch (code) {
    case 0:
        return CallStatus::Ok;
    case kParseError:
        return CallStatus::ParseError;
    case kInvalidRequest:
        return CallStatus::InvalidRequest;
    case kMethodNotFound:
        return CallStatus::MethodNotFound;
    case kInvalidParams:
        return CallStatus::InvalidParams;
    case kInternalError:
        return CallStatus::InternalError;
    case kUnknownClass:
        return CallStatus::UnknownClass;
    case kBadToken:
        return CallStatus::BadToken;
    case kNotSignedIn:
        return CallStatus::NotSignedIn;
    case kUnknownMethod:
        return CallStatus::UnknownMethod;
    case kUnknownProvider:
        return CallStatus::UnknownProvider;
    case kAccessDenied:
        return CallStatus::AccessDenied;
    case kTooManyInstances:
        return CallStatus::TooManyInstances;
    case kServerBusy:
        return CallStatus::ServerBusy;
    case kApplicationError:
        return CallStatus::ApplicationError;
    case kBridgeError:
        return CallStatus::BridgeError;
    default:
        return CallStatus::Other;
    }
}

CallSeries::CallSeries(std::string method, std::string name)
    : method_(std::move(method)), name_(std::move(name))
{
}

// Takes no lock, and the three additions are separate: a render() running between them can see the
// call in one counter and not yet in another.
void CallSeries::record(CallStatus status, std::chrono::nanoseconds elapsed)
{
    // A negative duration would wrap to a huge unsigned number, land in the last bucket and spoil
    // the sum, so it counts as 0.
    const auto ns = std::uint64_t(std::max<std::int64_t>(0, elapsed.count()));
    size_t bucket = 0;
    // Bounds are inclusive, as le requires. 3 ms is 3000000 ns: it passes the five bounds up to
    // 0.0025 s and stops at index 5 (0.005 s). A call longer than 300 s runs off the end to index
    // 20, the +Inf bucket.
    while (bucket < kBoundNanos.size() && ns > kBoundNanos[bucket])
        ++bucket;
    statuses_[size_t(status)].fetch_add(1, std::memory_order_relaxed);
    buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
    sumNanos_.fetch_add(ns, std::memory_order_relaxed);
}

void CallSeries::render(std::string& counts, std::string& histogram) const
{
    for (size_t s = 0; s < statuses_.size(); ++s) {
        const std::uint64_t n = statuses_[s].load(std::memory_order_relaxed);
        if (n > 0)
            sample(counts, "nbpdecom_calls_total",
                   labels({{"method", method_}, {"name", name_}, {"status", kStatusNames[s]}}), n);
    }
    // Read once: the buckets rendered add up to the count rendered, whatever runs meanwhile.
    std::array<std::uint64_t, kBounds.size() + 1> b{};
    std::uint64_t total = 0;
    for (size_t i = 0; i < b.size(); ++i)
        total += b[i] = buckets_[i].load(std::memory_order_relaxed);
    // A series whose calls all went through count() has status lines but no timings, and so no
    // histogram.
    if (total == 0)
        return;
    std::uint64_t cumulative = 0;
    char le[32];
    for (size_t i = 0; i < b.size(); ++i) {
        // buckets_ holds each call once, while the format wants every bucket to include the ones
        // below it: stored counts of 2, 0, 1 and then zeros come out as 2, 2, 3 and 3 up to +Inf,
        // which so equals the count.
        cumulative += b[i];
        std::string_view bound = "+Inf";
        if (i < kBounds.size()) {
            // Fixed notation, since the plain form would print 0.0001 as 1e-04.
            const auto r = std::to_chars(le, le + sizeof le, kBounds[i], std::chars_format::fixed);
            bound = std::string_view(le, size_t(r.ptr - le));
        }
        sample(histogram, "nbpdecom_call_duration_seconds_bucket",
               labels({{"method", method_}, {"name", name_}, {"le", bound}}), cumulative);
    }
    const std::string own = labels({{"method", method_}, {"name", name_}});
    // Loaded apart from the buckets, so the sum may differ from the count by calls recorded
    // meanwhile.
    sample(histogram, "nbpdecom_call_duration_seconds_sum", own,
           double(sumNanos_.load(std::memory_order_relaxed)) * 1e-9);
    sample(histogram, "nbpdecom_call_duration_seconds_count", own, total);
}

Metrics::Metrics() : startTime_(wallSeconds()) {}

CallSeries& Metrics::series(std::string_view method, std::string_view name)
{
    std::lock_guard lock(mutex_);
    // For a new pair operator[] inserts a null pointer, which marks the series as still to be
    // made. Asking for the same names again gets the same object, so their calls add up in one
    // place.
    auto& slot = series_[{std::string(method), std::string(name)}];
    if (!slot)
        slot = std::make_unique<CallSeries>(std::string(method), std::string(name));
    return *slot;
}

std::string Metrics::render(const ServerGauges& g) const
{
    std::string out;
    out.reserve(8192);
    std::string counts, histogram;
    {
        // Holds up new series while the map is walked, but not recording, which works on the
        // atomics alone. The two texts are kept apart because the format wants all lines of a
        // family together, and each series adds to both.
        std::lock_guard lock(mutex_);
        for (const auto& [key, s] : series_)
            s->render(counts, histogram);
    }
    head(out, "nbpdecom_calls_total", "counter",
         "Requests answered, by transport method (connect, call, provider, close), registered "
         "method or provider name and outcome. Requests refused before their method was known "
         "carry neither label.");
    out += counts;
    head(out, "nbpdecom_call_duration_seconds", "histogram",
         "Time from a request read whole to its reply written, waiting for a worker included.");
    out += histogram;

    head(out, "nbpdecom_signin_failures_total", "counter", "Sign-ins refused, by reason.");
    // Unlike the call statuses, reasons still at zero are written too, so a rate can be computed
    // from the first failure on.
    for (size_t i = 0; i < signInFailures_.size(); ++i)
        sample(out, "nbpdecom_signin_failures_total", labels({{"reason", kSignInReasons[i]}}),
               signInFailures_[i].load(std::memory_order_relaxed));

    head(out, "nbpdecom_database_errors_total", "counter",
         "Database statements that failed, and connections that could not be opened.");
    sample(out, "nbpdecom_database_errors_total", labels({{"kind", "statement"}}),
           std::uint64_t(failedStatements()));
    sample(out, "nbpdecom_database_errors_total", labels({{"kind", "connection"}}),
           connectionFailures_.load(std::memory_order_relaxed));

    single(out, "nbpdecom_runs_started_total", "counter", "Disbursement runs started.",
           runsStarted_.load(std::memory_order_relaxed));
    head(out, "nbpdecom_runs_ended_total", "counter", "Disbursement runs ended, by outcome.");
    for (size_t i = 0; i < runsEnded_.size(); ++i)
        sample(out, "nbpdecom_runs_ended_total", labels({{"outcome", kRunOutcomes[i]}}),
               runsEnded_[i].load(std::memory_order_relaxed));
    single(out, "nbpdecom_loans_paid_total", "counter", "Loans paid by disbursement runs.",
           loansPaid_.load(std::memory_order_relaxed));

    const TransportStats& t = g.transport;
    single(out, "nbpdecom_connections_open", "gauge", "Open client connections.", t.open);
    single(out, "nbpdecom_connections_accepted_total", "counter", "Client connections accepted.",
           t.accepted);
    single(out, "nbpdecom_connections_refused_total", "counter",
           "Connections closed at once because their address held its cap.", t.refusedOverCap);
    single(out, "nbpdecom_connection_cap_per_address", "gauge",
           "Connections one client address may hold (0: no cap).", g.connectionCap);
    single(out, "nbpdecom_accept_errors_total", "counter",
           "Connections the system could not hand over (out of descriptors and the like).",
           t.acceptErrors);
    head(out, "nbpdecom_http_refused_total", "counter",
         "Requests the transport refused before any method ran, by HTTP status.");
    for (const auto& [status, n] : t.refused) {
        char code[8];
        const auto r = std::to_chars(code, code + sizeof code, status);
        sample(out, "nbpdecom_http_refused_total",
               labels({{"code", std::string_view(code, size_t(r.ptr - code))}}), n);
    }

    single(out, "nbpdecom_worker_queue_depth", "gauge", "Calls waiting for a worker.",
           g.queueDepth);
    single(out, "nbpdecom_worker_queue_limit", "gauge",
           "Calls that may wait; beyond, a call is answered busy.", g.queueLimit);
    single(out, "nbpdecom_workers", "gauge", "Worker threads running calls.", g.workers);
    single(out, "nbpdecom_instances", "gauge", "Live server object instances.", g.instances);
    single(out, "nbpdecom_draining", "gauge", "1 while the server is draining before it stops.",
           std::uint64_t(g.draining));

    // Standard Prometheus names for process metrics, hence without the program's own prefix.
    single(out, "process_start_time_seconds", "gauge", "Start time since the epoch.", startTime_);
    single(out, "process_resident_memory_bytes", "gauge", "Resident memory.", residentBytes());
    single(out, "process_open_fds", "gauge", "Open file descriptors.", openDescriptors());
    // Zeroed first, so a failing getrlimit() gives 0 here rather than an undefined value; without
    // a limit the figure is the largest 64-bit number.
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    single(out, "process_max_fds", "gauge", "Most file descriptors the process may open.",
           std::uint64_t(r.rlim_cur));
    return out;
}

Metrics& metrics()
{
    // Never destroyed: a worker still ending its call while the process exits may count it.
    static Metrics* instance = new Metrics;
    return *instance;
}

} // namespace appserver
