#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "appserver/core/registry.h"

namespace appserver {

class Database;

// Runs the registry's maintenance tasks at the start and then once a second, on a thread of
// its own with its own connection, until stopped. A task that fails is logged and tried again
// on the next round.
class Maintenance {
public:
    Maintenance(std::vector<MaintenanceTask> tasks, const Database& database);
    ~Maintenance();
    Maintenance(const Maintenance&) = delete;
    Maintenance& operator=(const Maintenance&) = delete;

private:
    void loop();
    std::vector<MaintenanceTask> tasks_;
    const Database& database_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace appserver
