// A batch of the run as a table SQLite reads from memory: the statements that write a batch
// take its rows through a bound pointer instead of a staging table filled row by row.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <vector>

namespace appserver::process {

// One loan of a batch: its row, its key and the values the run writes (unused by the read).
struct BatchRow {
    sqlite3_int64 row = 0;
    sqlite3_int64 loan = 0;
    double amount = 0, balance = 0, capital = 0, instalment = 0, balanceBefore = 0;
};

// The table-valued function `nbp_lote(?)`: columns R (the loan's rowid), K (its key), VP, SP,
// SC, VC and SA (the new amount, balance, capital and instalment, and the balance before); its
// rowid is the row's place in the batch. Rows must be in ascending K: a statement ordered by K
// is read in place, without a sort.
inline constexpr const char* kBatchTable = "nbp_lote";

// Registers the function on the connection once.
void registerBatchTable(sqlite3* db);

// Binds rows as the function's argument at parameter index; the vector must outlive the
// statement's run. SQL text cannot name such a pointer, only this bind.
int bindBatch(sqlite3_stmt* statement, int index, const std::vector<BatchRow>& rows);

} // namespace appserver::process
