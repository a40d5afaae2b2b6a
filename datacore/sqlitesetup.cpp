#include "datacore/sqlitesetup.h"

#include <mutex>

#include <sqlite3.h>

namespace datacore {

void sqliteMemoryStatisticsOff()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace datacore
