#pragma once

#include "rtl/export.h"

struct sqlite3;

namespace datacore {

// Switches SQLite's memory statistics off for the process. Called before the first connection
// opens: the statistics take a global mutex on every allocation, which serialises the threads
// of a busy server. Later calls do nothing; once SQLite has started it stays as it is.
CBP_EXPORT void sqliteMemoryStatisticsOff();

// Registers CHR(n), the character of code n (NULL outside Unicode), on a connection, so that
// the generic statements the other databases run (CHR(13)||CHR(10)) run on SQLite too. SQLite's
// result code.
CBP_EXPORT int sqliteAddChr(sqlite3* db);

} // namespace datacore
