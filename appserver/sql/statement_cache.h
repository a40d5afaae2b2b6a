#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

struct sqlite3_stmt;

namespace appserver {

// Prepared statements kept per connection of the calling thread, so that each statement text
// is prepared once per connection. Only connections the thread marked with keepStatements()
// keep theirs (the worker connections); they are dropped before the connection goes.

void keepStatements(const QString& connectionName);
void dropStatements(const QString& connectionName);

struct KeptStatement {
    QSqlQuery query;        // forward-only, prepared
    QStringList boundNames; // markers the last call bound, for the caller to clear
};

// The statement of the text prepared on db, kept for the next call with the same text; nullptr
// when db keeps no statements, or when preparing failed (error set). The caller is done with it
// before the next call on that thread.
KeptStatement* keptQuery(const QSqlDatabase& db, const QString& sql, QSqlError& error);

// The same for SQLite's own statement handle (a SQLite connection that keeps statements only),
// reset and with its values cleared; nullptr with error set when preparing failed.
sqlite3_stmt* keptSqliteStatement(const QSqlDatabase& db, const QString& sql, QString& error);

} // namespace appserver
