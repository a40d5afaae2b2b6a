// A batch of the run as a table SQLite reads from memory: the statements that write a batch
// take its rows through a bound pointer instead of a staging table filled row by row.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace appserver::process {

// A column's value copied out of a row, its type and bytes as the file holds them.
class KeptValue {
public:
    KeptValue() = default;
    explicit KeptValue(const sqlite3_value* v) : v_(sqlite3_value_dup(v))
    {
        if (v && !v_)
            throw std::bad_alloc();
    }
    ~KeptValue() { sqlite3_value_free(v_); }
    KeptValue(KeptValue&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
    KeptValue& operator=(KeptValue&& o) noexcept
    {
        if (this != &o) {
            sqlite3_value_free(v_);
            v_ = std::exchange(o.v_, nullptr);
        }
        return *this;
    }
    KeptValue(const KeptValue&) = delete;
    KeptValue& operator=(const KeptValue&) = delete;
    sqlite3_value* get() const { return v_; }

private:
    sqlite3_value* v_ = nullptr;
};

// The columns the run changes on a loan, as they stood when it was read: VAL_PRES, SAL_PRES,
// SAL_CAPI, VAL_CUOT and FEC_PROC (the movement's "before" values).
using LoanColumns = std::array<KeptValue, 5>;

// One loan of a batch: its row, its key and, once decided, the values the run writes and the
// columns as they stood (unused by the read).
struct BatchRow {
    sqlite3_int64 row = 0;
    sqlite3_int64 loan = 0;
    double amount = 0, balance = 0, capital = 0, instalment = 0, balanceBefore = 0;
    LoanColumns before{};
};

// The table-valued function `nbp_lote(?)`: columns R (the loan's rowid), K (its key), VP, SP,
// SC, VC and SA (the new amount, balance, capital and instalment, and the balance before), then
// VPA, SPA, SCA, VCA and FPA (the columns as they stood, exactly); its rowid is the row's place
// in the batch. Rows must be in ascending K: a statement ordered by K
// is read in place, without a sort.
inline constexpr const char* kBatchTable = "nbp_lote";

// Registers the function on the connection once.
void registerBatchTable(sqlite3* db);

// Binds rows as the function's argument at parameter index; the vector must outlive the
// statement's run. SQL text cannot name such a pointer, only this bind.
int bindBatch(sqlite3_stmt* statement, int index, const std::vector<BatchRow>& rows);

} // namespace appserver::process
