#pragma once

#include <memory>
#include <mutex>
#include <set>

#include <QSqlDatabase>
#include <QString>

#include "appserver/services/process/run_store.h"

namespace appserver::process {

// The runs working in this process; a number is held until its run ends.
class LocalClaim {
public:
    LocalClaim() = default;
    ~LocalClaim();
    LocalClaim(const LocalClaim&) = delete;
    LocalClaim& operator=(const LocalClaim&) = delete;
    // Raises rtl::EDatabaseError when the run is already held.
    void claim(int run);

private:
    int run_ = 0;
};

std::unique_ptr<RunStore> openSqliteRunStore(QSqlDatabase db, const RunKey& key);
std::unique_ptr<RunStore> openPgRunStore(QSqlDatabase db, const RunKey& key);

} // namespace appserver::process
