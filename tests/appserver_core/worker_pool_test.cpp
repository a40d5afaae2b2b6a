// The worker pool: which sleeping thread a job wakes, a full queue, a stop with jobs queued.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "appserver/core/worker_pool.h"

namespace {

using namespace std::chrono_literals;

// Until every thread of the pool waits for a job.
void untilAllIdle(const appserver::WorkerPool& pool)
{
    for (int i = 0; i < 5000 && pool.idle() < size_t(pool.threads()); ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(pool.idle(), size_t(pool.threads()));
}

// Runs one job and answers the thread that ran it, once the thread is idle again.
std::thread::id runOne(appserver::WorkerPool& pool, bool* wakes = nullptr)
{
    std::promise<std::thread::id> ran;
    auto done = ran.get_future();
    bool woke = false;
    EXPECT_TRUE(pool.trySubmit([&ran] { ran.set_value(std::this_thread::get_id()); }, woke));
    if (wakes)
        *wakes = woke;
    const auto id = done.get();
    untilAllIdle(pool);
    return id;
}

TEST(WorkerPool, TheThreadThatWentIdleLastTakesTheNextJob)
{
    appserver::WorkerPool pool(4, 16);
    untilAllIdle(pool);
    bool wakes = false;
    const auto first = runOne(pool, &wakes);
    EXPECT_TRUE(wakes);
    // One client's calls one after another: always the same, warm, thread.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(runOne(pool), first) << "call " << i;

    // Two jobs at once take two threads; the one that finished last takes the next.
    std::mutex m;
    std::vector<std::thread::id> order;
    std::promise<void> release;
    const auto gate = release.get_future().share();
    std::atomic<int> started{0};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(pool.trySubmit([&, gate, i] {
            ++started;
            gate.wait();
            // The second job ends once the first one's thread is idle again (the two
            // threads never used and that one).
            while (i == 1 && pool.idle() < 3)
                std::this_thread::sleep_for(1ms);
            std::lock_guard lock(m);
            order.push_back(std::this_thread::get_id());
        }));
    while (started < 2)
        std::this_thread::sleep_for(1ms);
    release.set_value();
    untilAllIdle(pool);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_NE(order[0], order[1]);
    EXPECT_EQ(runOne(pool), order[1]);
}

TEST(WorkerPool, AFullQueueRefusesAtOnceAndEveryQueuedJobStillRuns)
{
    appserver::WorkerPool pool(2, 3);
    std::promise<void> release;
    const auto gate = release.get_future().share();
    std::atomic<int> ran{0};
    std::atomic<int> started{0};
    const auto job = [&, gate] {
        ++started;
        gate.wait();
        ++ran;
    };
    // Two running, three queued: the sixth finds no room and no sleeper.
    ASSERT_TRUE(pool.trySubmit(job));
    ASSERT_TRUE(pool.trySubmit(job));
    while (started < 2)
        std::this_thread::sleep_for(1ms);
    bool wakes = true;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.trySubmit(job, wakes));
        EXPECT_FALSE(wakes) << "no thread is idle";
    }
    EXPECT_EQ(pool.queued(), 3u);
    EXPECT_FALSE(pool.trySubmit(job));
    release.set_value();
    for (int i = 0; i < 500 && ran < 5; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(pool.queued(), 0u);
}

TEST(WorkerPool, StopLetsRunningJobsEndDropsQueuedOnesAndRefusesNewOnes)
{
    appserver::WorkerPool pool(1, 8);
    std::promise<void> release;
    const auto gate = release.get_future().share();
    std::atomic<bool> started{false};
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.trySubmit([&, gate] {
        started = true;
        gate.wait();
        ++ran;
    }));
    while (!started)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(pool.trySubmit([&] { ran += 100; }));
    std::thread stopper([&] { pool.stop(); });
    // The stop has dropped the queued job while the first one still runs.
    while (pool.queued() != 0)
        std::this_thread::sleep_for(1ms);
    release.set_value();
    stopper.join();
    EXPECT_EQ(ran.load(), 1) << "the running job ends, the queued one is dropped";
    EXPECT_FALSE(pool.trySubmit([] {}));
}

TEST(WorkerPool, ManyClientsAtOnceLoseNoJob)
{
    appserver::WorkerPool pool(4, 1024);
    std::atomic<int> ran{0};
    std::vector<std::thread> clients;
    std::atomic<int> refused{0};
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                std::promise<void> done;
                auto f = done.get_future();
                if (!pool.trySubmit([&] {
                        ++ran;
                        done.set_value();
                    })) {
                    ++refused;
                    continue;
                }
                f.wait();
            }
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(ran.load(), 8 * 2000);
}

} // namespace
