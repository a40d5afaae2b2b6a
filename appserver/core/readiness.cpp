/*
 * Queues questions for one thread that runs the check and gives all questions waiting at its end
 * the same answer. ask() replies by itself when the last result is recent or the queue is full;
 * otherwise it leaves the callback in waiting_ and wakes run(). The mutex guards the queue and the
 * last result, and is released around the check and the callbacks.
 */
#include "appserver/core/readiness.h"

#include "appserver/core/log.h"

namespace appserver {

ReadinessCheck::ReadinessCheck(Check check, std::chrono::milliseconds reuse, size_t maxWaiting)
    : check_(std::move(check)), reuse_(reuse), maxWaiting_(maxWaiting), thread_([this] { run(); })
{
}

ReadinessCheck::~ReadinessCheck()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void ReadinessCheck::ask(Answer answer)
{
    bool now = false;
    bool reachable = false;
    {
        std::lock_guard lock(mutex_);
        if (known_ && Clock::now() - checkedAt_ < reuse_) {
            now = true;
            reachable = reachable_;
        } else if (waiting_.size() >= maxWaiting_) {
            // The checks hang: that is an answer too.
            now = true;
        } else {
            waiting_.push_back(std::move(answer));
        }
    }
    // Called after the lock is released, so a callback that asks again does not deadlock.
    if (now)
        return answer(reachable);
    wake_.notify_one();
}

void ReadinessCheck::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_)
            return;
        const bool wasKnown = known_;
        const bool was = reachable_;
        lock.unlock();
        const QString problem = check_();
        const bool reachable = problem.isEmpty();
        // Logs changes only: a first failure is written, a first success is not.
        if (!reachable && (!wasKnown || was))
            logLine(QStringLiteral("readiness: database unreachable: ") + problem);
        else if (reachable && wasKnown && !was)
            logLine(QStringLiteral("readiness: database reachable again"));
        lock.lock();
        known_ = true;
        reachable_ = reachable;
        checkedAt_ = Clock::now();
        std::vector<Answer> answers;
        answers.swap(waiting_);
        if (stopping_)
            return;
        lock.unlock();
        for (auto& a : answers)
            a(reachable);
        lock.lock();
    }
}

} // namespace appserver
