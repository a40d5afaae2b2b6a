#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace appserver {

// How a call ended, as the metrics count it: success or its JSON-RPC error.
enum class CallStatus : std::uint8_t {
    Ok,
    ParseError,
    InvalidRequest,
    MethodNotFound,
    InvalidParams,
    InternalError,
    UnknownClass,
    BadToken,
    NotSignedIn,
    UnknownMethod,
    UnknownProvider,
    AccessDenied,
    TooManyInstances,
    ServerBusy,
    ApplicationError,
    BridgeError,
    Other,
    Count
};

// 0 is success; any code the protocol does not define counts as Other.
CallStatus callStatusOf(int errorCode);

enum class SignInFailure : std::uint8_t {
    Malformed,         // the login array is not what a client sends
    Throttled,         // refused at once: the address is past its rate of failures
    BadCredentials,    // unknown user or wrong password (one reason, as the answer is one)
    InactiveUser,      // the password was right
    CompanyNotGranted, // the password was right
    ProgramNotAllowed, // the password was right
    Count
};

enum class RunOutcome : std::uint8_t { Done, DoneWithErrors, Refused, Interrupted, Count };

// The calls of one transport method and, for call and provider, one registered name: their
// count per status and a histogram of their time. Recording is a few relaxed atomic additions,
// no lock.
class CallSeries {
public:
    // Upper bounds of the histogram's buckets, in seconds (the last bucket is +Inf).
    static constexpr std::array<double, 20> kBounds{0.0001, 0.00025, 0.0005, 0.001, 0.0025,
                                                    0.005,  0.01,    0.025,  0.05,  0.1,
                                                    0.25,   0.5,     1,      2.5,   5,
                                                    10,     30,      60,     120,   300};

    CallSeries(std::string method, std::string name);
    CallSeries(const CallSeries&) = delete;
    CallSeries& operator=(const CallSeries&) = delete;

    void record(CallStatus status, std::chrono::nanoseconds elapsed);
    // A call answered before it ran (every worker busy): counted, not timed.
    void count(CallStatus status)
    {
        statuses_[size_t(status)].fetch_add(1, std::memory_order_relaxed);
    }

    const std::string& method() const { return method_; }
    const std::string& name() const { return name_; }
    std::uint64_t calls(CallStatus status) const
    {
        return statuses_[size_t(status)].load(std::memory_order_relaxed);
    }

    // Appends this series' lines of the two families to their texts.
    void render(std::string& counts, std::string& histogram) const;

private:
    std::string method_;
    std::string name_;
    std::array<std::atomic<std::uint64_t>, size_t(CallStatus::Count)> statuses_{};
    std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> buckets_{};
    std::atomic<std::uint64_t> sumNanos_{0};
};

// What one listener's transport counted (see HttpServer::stats()).
struct TransportStats {
    std::uint64_t open = 0;
    std::uint64_t accepted = 0;
    std::uint64_t refusedOverCap = 0; // closed at accept: the address held its cap
    std::uint64_t acceptErrors = 0;   // out of descriptors and the like
    // Requests the transport refused, by HTTP status.
    std::array<std::pair<int, std::uint64_t>, 6> refused{};
};

// The state of one server, read when the metrics are rendered.
struct ServerGauges {
    TransportStats transport;
    std::uint64_t connectionCap = 0; // per address, 0 = none
    std::uint64_t queueDepth = 0;
    std::uint64_t queueLimit = 0;
    std::uint64_t workers = 0;
    std::uint64_t instances = 0;
    bool draining = false;
};

// The process's counters, in the Prometheus text format on /metrics. Every value is a count or
// a registered name: nothing a client sent, no user, token or company.
class Metrics {
public:
    Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // The series of a transport method and registered name (empty: none or not known); made
    // once and kept for the life of the process, so that a pointer to it stays valid.
    CallSeries& series(std::string_view method, std::string_view name = {});

    void signInFailed(SignInFailure reason)
    {
        signInFailures_[size_t(reason)].fetch_add(1, std::memory_order_relaxed);
    }
    // A database connection that could not be opened (failed statements are counted by the
    // SQL helper, see failedStatements()).
    void connectionFailed() { connectionFailures_.fetch_add(1, std::memory_order_relaxed); }

    // Disbursement runs: one runStarted() for each run that begins, one runEnded() when it ends.
    void runStarted() { runsStarted_.fetch_add(1, std::memory_order_relaxed); }
    void runEnded(RunOutcome outcome)
    {
        runsEnded_[size_t(outcome)].fetch_add(1, std::memory_order_relaxed);
    }
    void loansPaid(std::uint64_t n) { loansPaid_.fetch_add(n, std::memory_order_relaxed); }

    std::uint64_t signInFailures(SignInFailure reason) const
    {
        return signInFailures_[size_t(reason)].load(std::memory_order_relaxed);
    }

    std::string render(const ServerGauges& server) const;

private:
    mutable std::mutex mutex_; // the series map only; never taken while recording
    std::map<std::pair<std::string, std::string>, std::unique_ptr<CallSeries>> series_;
    std::array<std::atomic<std::uint64_t>, size_t(SignInFailure::Count)> signInFailures_{};
    std::atomic<std::uint64_t> connectionFailures_{0};
    std::atomic<std::uint64_t> runsStarted_{0};
    std::array<std::atomic<std::uint64_t>, size_t(RunOutcome::Count)> runsEnded_{};
    std::atomic<std::uint64_t> loansPaid_{0};
    double startTime_; // seconds since the epoch
};

// The process's one instance.
Metrics& metrics();

// The content type of the Prometheus text format.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

} // namespace appserver
