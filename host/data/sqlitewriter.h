#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include <QString>
#include <QStringList>

#include "host/data/sqlbackend.h"

struct sqlite3;
struct sqlite3_stmt;

namespace hostfw {

// The writers' statements of one connection not in use, by text, kept prepared from one flush
// to the next. clear() finalizes them; the connection calls it before it closes.
class SqliteWriterStatements {
public:
    SqliteWriterStatements() = default;
    ~SqliteWriterStatements() { clear(); }
    SqliteWriterStatements(const SqliteWriterStatements&) = delete;
    SqliteWriterStatements& operator=(const SqliteWriterStatements&) = delete;

    // The statement of that text, prepared now unless one is idle (nullptr: none idle).
    sqlite3_stmt* take(const QString& text);
    // Back from a writer, reset and its bindings cleared; one idle statement per text.
    void give(const QString& text, sqlite3_stmt* statement);
    void clear();

private:
    std::unordered_map<QString, sqlite3_stmt*> idle_;
};

// The INSERT of table's columns `names`, a statement for several rows, prepared on the
// connection with sqlite3_prepare_v2 (or taken from the idle statements) and stepped once for
// each batch of rows; raises EDatabaseError "Error al preparar la sentencia: <driver text>"
// when it cannot be prepared. The statements go back to the idle ones when the writer ends,
// unless they are gone.
std::unique_ptr<RowWriter> makeSqliteRowWriter(sqlite3* db, const QString& table,
                                               const QStringList& names,
                                               std::vector<WriterColumn> columns,
                                               std::weak_ptr<SqliteWriterStatements> idle = {});

} // namespace hostfw
