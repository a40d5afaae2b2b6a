#include "appserver/core/worker_pool.h"

#include <algorithm>

namespace appserver {

WorkerPool::WorkerPool(int threads, size_t queueLimit)
    : queueLimit_(std::max<size_t>(1, queueLimit))
{
    const int n = std::max(1, threads);
    for (int i = 0; i < n; ++i)
        slots_.push_back(std::make_unique<Slot>());
    idle_.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        threads_.emplace_back([this, slot = slots_[size_t(i)].get()] { run(*slot); });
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
    Slot* woken = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= queueLimit_)
            return false;
        queue_.push_back(std::move(job));
        if (!idle_.empty()) {
            woken = idle_.back();
            idle_.pop_back();
            woken->woken = true;
        }
    }
    wakes = woken != nullptr;
    if (woken)
        woken->wake.notify_one();
    return true;
}

size_t WorkerPool::queued() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

size_t WorkerPool::idle() const
{
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void WorkerPool::run(Slot& me)
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            // The queue is looked at before going idle: a job queued while every thread was
            // busy is taken by the first that is done.
            while (!stopping_ && queue_.empty()) {
                me.woken = false;
                idle_.push_back(&me);
                me.wake.wait(lock, [&] { return me.woken || stopping_; });
                // Woken for a job another thread may have taken first: then idle again.
            }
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
        idle_.clear();
    }
    for (auto& slot : slots_)
        slot->wake.notify_all();
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
    threads_.clear();
}

} // namespace appserver
