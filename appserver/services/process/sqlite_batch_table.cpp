/*
 * Lets SQL statements read a vector of BatchRow as if it were a table, without copying the rows.
 * The module is registered on a connection, and the vector's address is then bound as the
 * function's argument. At planning, bestIndex routes that argument to filter, which recovers the
 * vector; next, eof and column then walk it by index. Since cursors only borrow the vector, it
 * must stay alive and unchanged while the statement runs.
 */
#include "appserver/services/process/sqlite_batch_table.h"

#include "rtl/errors.h"

#include <QString>

namespace appserver::process {

namespace {

// The pointer type the bind and the function agree on.
constexpr const char* kPointerType = "appserver.process.BatchRows";

// The order must match the columns declared in connect, as SQLite passes plain column numbers. VPA
// to FPA must also stay adjacent and in the order of BatchRow::before.
enum Column { R, K, VP, SP, SC, VC, SA, VPA, SPA, SCA, VCA, FPA, Rows };

// The base must stay the first member: SQLite handles only a pointer to it, which cursorOf casts
// back. The rows are borrowed, and null stands for an empty table.
struct Cursor {
    sqlite3_vtab_cursor base;
    const std::vector<BatchRow>* rows;
    size_t at;
};

int connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**)
{
    // The HIDDEN column lote is what makes the table callable as a function: the argument in
    // parentheses becomes an equality constraint on it.
    const int rc =
        sqlite3_declare_vtab(db, "CREATE TABLE x(R INTEGER, K INTEGER, VP REAL, "
                                 "SP REAL, SC REAL, VC REAL, SA REAL, VPA, SPA, SCA, VCA, FPA, "
                                 "lote HIDDEN)");
    if (rc != SQLITE_OK)
        return rc;
    auto* table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (!table)
        return SQLITE_NOMEM;
    *table = {};
    *out = table;
    // Only in statements the server prepares, never from a view or trigger of the file.
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    return SQLITE_OK;
}

int disconnect(sqlite3_vtab* table)
{
    sqlite3_free(table);
    return SQLITE_OK;
}

int bestIndex(sqlite3_vtab*, sqlite3_index_info* info)
{
    int argument = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.iColumn == Rows && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            // The argument depends on something not yet available in this join order;
            // SQLITE_CONSTRAINT makes the planner drop this plan and try another.
            if (!c.usable)
                return SQLITE_CONSTRAINT;
            argument = i;
        }
    }
    if (argument < 0) {
        // Without its rows the function has none.
        info->idxNum = 0;
        info->estimatedCost = 1;
        info->estimatedRows = 0;
        return SQLITE_OK;
    }
    // An argvIndex of 1 delivers the argument as argv[0] in filter. With omit, SQLite need not
    // check the equality again; that check would fail, because column returns NULL for lote.
    info->aConstraintUsage[argument].argvIndex = 1;
    info->aConstraintUsage[argument].omit = 1;
    info->idxNum = 1;
    // Small against any table, so that the batch drives the joins to the loans by rowid.
    info->estimatedCost = 10;
    info->estimatedRows = 10;
    // The sort is skipped only for a single ascending term on K, the order callers must give the
    // vector. Unsorted rows would come out in the wrong order without any error.
    if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == K && !info->aOrderBy[0].desc)
        info->orderByConsumed = 1;
    return SQLITE_OK;
}

int open(sqlite3_vtab*, sqlite3_vtab_cursor** out)
{
    auto* cursor = static_cast<Cursor*>(sqlite3_malloc(sizeof(Cursor)));
    if (!cursor)
        return SQLITE_NOMEM;
    *cursor = {};
    *out = &cursor->base;
    return SQLITE_OK;
}

int close(sqlite3_vtab_cursor* cursor)
{
    // Frees the cursor alone; the vector belongs to whoever bound it.
    sqlite3_free(cursor);
    return SQLITE_OK;
}

Cursor& cursorOf(sqlite3_vtab_cursor* base)
{
    return *reinterpret_cast<Cursor*>(base);
}

int filter(sqlite3_vtab_cursor* base, int idxNum, const char*, int argc, sqlite3_value** argv)
{
    Cursor& c = cursorOf(base);
    // A cursor can be filtered more than once in a statement, for example as the inner side of a
    // join, so each scan starts again at the first row.
    c.at = 0;
    // sqlite3_value_pointer gives null unless the value was bound as a pointer with the same type
    // string, so an ordinary number or text as argument yields no rows.
    c.rows = idxNum == 1 && argc == 1
                 ? static_cast<const std::vector<BatchRow>*>(sqlite3_value_pointer(argv[0],
                                                                                   kPointerType))
                 : nullptr;
    return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* base)
{
    ++cursorOf(base).at;
    return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* base)
{
    const Cursor& c = cursorOf(base);
    return !c.rows || c.at >= c.rows->size();
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column)
{
    const Cursor& c = cursorOf(base);
    // Relies on SQLite asking for columns only while eof is false; there is no bounds check here.
    const BatchRow& r = (*c.rows)[c.at];
    switch (column) {
    case R:
        sqlite3_result_int64(context, r.row);
        break;
    case K:
        sqlite3_result_int64(context, r.loan);
        break;
    case VP:
        sqlite3_result_double(context, r.amount);
        break;
    case SP:
        sqlite3_result_double(context, r.balance);
        break;
    case SC:
        sqlite3_result_double(context, r.capital);
        break;
    case VC:
        sqlite3_result_double(context, r.instalment);
        break;
    case SA:
        sqlite3_result_double(context, r.balanceBefore);
        break;
    case VPA:
    case SPA:
    case SCA:
    case VCA:
    case FPA:
        // The offset from VPA picks the kept value: SCA is 9 and VPA is 7, so index 2, the third
        // column kept. An entry never filled holds null and reads as NULL; otherwise the value is
        // passed on with its own type.
        if (sqlite3_value* v = r.before[size_t(column - VPA)].get())
            sqlite3_result_value(context, v);
        else
            sqlite3_result_null(context);
        break;
    default:
        sqlite3_result_null(context);
    }
    return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out)
{
    *out = sqlite3_int64(cursorOf(base).at);
    return SQLITE_OK;
}

// Eponymous only (no xCreate): it exists on every connection that registers it, in no file.
const sqlite3_module kModule = {
    0,       nullptr, connect, bestIndex, disconnect, nullptr, open,    close,
    filter,  next,    eof,     column,    rowid,      nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,   nullptr,    nullptr, nullptr, nullptr,
};

} // namespace

void registerBatchTable(sqlite3* db)
{
    sqlite3_stmt* q = nullptr;
    bool known = false;
    // A connection that already lists the module is left alone. If the query cannot be prepared,
    // known stays false and registration is attempted; finalizing the null statement does nothing.
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_module_list WHERE name = ?1", -1, &q,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, kBatchTable, -1, SQLITE_STATIC);
        known = sqlite3_step(q) == SQLITE_ROW;
    }
    sqlite3_finalize(q);
    if (known)
        return;
    if (sqlite3_create_module_v2(db, kBatchTable, &kModule, nullptr, nullptr) != SQLITE_OK)
        throw rtl::EDatabaseError(QString::fromUtf8(sqlite3_errmsg(db)));
}

int bindBatch(sqlite3_stmt* statement, int index, const std::vector<BatchRow>& rows)
{
    // The cast only satisfies the void pointer parameter, as filter reads the rows back as const.
    // The null destructor leaves ownership with the caller.
    return sqlite3_bind_pointer(statement, index, const_cast<std::vector<BatchRow>*>(&rows),
                                kPointerType, nullptr);
}

} // namespace appserver::process
