#include "appserver/core/worker_pool.h"

#include <algorithm>

namespace appserver {

WorkerPool::WorkerPool(int threads, size_t queueLimit)
    : queueLimit_(std::max<size_t>(1, queueLimit))
{
    for (int i = 0; i < std::max(1, threads); ++i)
        threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool()
{
    stop();
}

bool WorkerPool::trySubmit(std::function<void()> job)
{
    bool wakes = false;
    return trySubmit(std::move(job), wakes);
}

bool WorkerPool::trySubmit(std::function<void()> job, bool& wakes)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= queueLimit_)
            return false;
        // Each queued job takes one of the sleepers.
        wakes = sleeping_ > queue_.size();
        queue_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

size_t WorkerPool::queued() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void WorkerPool::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ++sleeping_;
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --sleeping_;
            if (stopping_)
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job answers its own failures; nothing may end a worker.
        }
    }
}

void WorkerPool::stop()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty())
            return;
        stopping_ = true;
        dropped.swap(queue_);
    }
    ready_.notify_all();
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
    threads_.clear();
}

} // namespace appserver
