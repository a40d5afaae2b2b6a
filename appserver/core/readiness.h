#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>

namespace appserver {

// Answers whether the database can be reached, from a thread of its own, so that a database
// that hangs holds neither an I/O thread nor a worker. Questions asked while a check runs share
// its answer, and an answer younger than `reuse` is given at once: however often a prober asks,
// the database sees one statement per period at most.
class ReadinessCheck {
public:
    using Clock = std::chrono::steady_clock;
    // Empty when the database answers, else what went wrong (for the log only).
    using Check = std::function<QString()>;
    using Answer = std::function<void(bool reachable)>;

    explicit ReadinessCheck(Check check,
                            std::chrono::milliseconds reuse = std::chrono::milliseconds(1000),
                            size_t maxWaiting = 256);
    ~ReadinessCheck(); // questions not answered yet are dropped
    ReadinessCheck(const ReadinessCheck&) = delete;
    ReadinessCheck& operator=(const ReadinessCheck&) = delete;

    // answer runs at once (a recent answer; too many questions waiting: not reachable) or on
    // the check's thread.
    void ask(Answer answer);

private:
    void run();

    Check check_;
    std::chrono::milliseconds reuse_;
    size_t maxWaiting_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Answer> waiting_;
    bool stopping_ = false;
    bool known_ = false; // a check has ended
    bool reachable_ = false;
    Clock::time_point checkedAt_;
    std::thread thread_; // last: started once the rest is built
};

} // namespace appserver
