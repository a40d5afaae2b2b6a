#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace appserver {

// A fixed number of threads fed by a bounded queue. A job that finds the queue full is refused
// at once (trySubmit answers false), so that a burst is turned away instead of piling up.
// An idle thread is woken last in, first out: the one that went idle last takes the next job,
// with its database connection, its caches and its prepared statements warm, and threads that
// a light load does not need stay asleep.
class WorkerPool {
public:
    WorkerPool(int threads, size_t queueLimit);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    bool trySubmit(std::function<void()> job);
    // The same; wakes tells whether a sleeping thread is woken for the job (none was idle
    // otherwise, and the job waits its turn).
    bool trySubmit(std::function<void()> job, bool& wakes);
    // Lets the running jobs finish, drops the queued ones and joins the threads.
    void stop();

    int threads() const { return int(threads_.size()); }
    size_t queueLimit() const { return queueLimit_; }
    // Jobs waiting for a thread now.
    size_t queued() const;
    // Threads waiting for a job now.
    size_t idle() const;

private:
    // A thread's own wake-up, owned by the pool so that it outlives the thread.
    struct Slot {
        std::condition_variable wake;
        bool woken = false;
    };

    void run(Slot& me);

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> idle_; // the threads waiting for a job, the last to go idle at the back
    std::vector<std::thread> threads_;
    size_t queueLimit_;
    bool stopping_ = false;
};

} // namespace appserver
