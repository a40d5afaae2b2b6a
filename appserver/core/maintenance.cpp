/*
 * Runs a list of tasks in rounds on one thread that lives as long as the object, holding the mutex
 * only around the stop flag, so that the destructor can set it mid-round but then waits in join
 * for that round's remaining tasks.
 */
#include "appserver/core/maintenance.h"

#include <chrono>

#include "appserver/core/database.h"
#include "appserver/core/log.h"
#include "rtl/errors.h"

namespace appserver {

Maintenance::Maintenance(std::vector<MaintenanceTask> tasks, const Database& database)
    : tasks_(std::move(tasks)), database_(database), thread_([this] { loop(); })
{
}

Maintenance::~Maintenance()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Maintenance::loop()
{
    QString lastError;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        for (const auto& task : tasks_) {
            try {
                QSqlDatabase db = database_.threadConnection();
                task(db);
                lastError.clear();
            } catch (const rtl::Exception& e) {
                // Once per distinct failure: a database that is down would fill the log.
                if (e.message() != lastError)
                    logLine(QStringLiteral("maintenance: ") + e.message());
                lastError = e.message();
            }
        }
        lock.lock();
        // The flag is tested before waiting, so a stop set during the round, when the notify found
        // no waiter, ends the loop without this delay.
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
    }
}

} // namespace appserver
