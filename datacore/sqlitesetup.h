#pragma once

#include "rtl/export.h"

namespace datacore {

// Switches SQLite's memory statistics off for the process. Called before the first connection
// opens: the statistics take a global mutex on every allocation, which serialises the threads
// of a busy server. Later calls do nothing; once SQLite has started it stays as it is.
CBP_EXPORT void sqliteMemoryStatisticsOff();

} // namespace datacore
