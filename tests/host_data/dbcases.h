#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "datacore/fieldtype.h"

class SDatabase;

// Cases that run the same way on every real database kind (SQLite, PostgreSQL).
namespace dbcases {

// The log buffer statement of the library module: its result is always empty.
QStringList cacheStatement();

// fixedChar: the type a CHAR(3) column comes back as (a driver may call it VARCHAR).
void typedBindingRoundTrip(SDatabase& db, TFieldType fixedChar = ftFixedChar);
void repeatedMarkersBindByName(SDatabase& db);
void unassignedMarkerRaises(SDatabase& db);
void driverErrorFollowsColon(SDatabase& db);
void cachedUpdatesKeepFailedRow(SDatabase& db);
// Flushes of many rows: one INSERT per 1,000 rows on PostgreSQL (redone row by row when one is
// refused), one per row on SQLite; every row's values saved, the refused one kept pending.
void cachedUpdatesManyRows(SDatabase& db);
void cachedUpdatesOverLimitApplyNothing(SDatabase& db);
void transactionRollsBack(SDatabase& db);
void refusedCommitEndsTransaction(SDatabase& db);
// Queries and statements run again and again keep their prepared statements: preparedCount
// (the statements the connection holds prepared) stays where the first round left it, and
// every round binds its own values.
void statementsPreparedOnce(SDatabase& db, const std::function<int()>& preparedCount);

} // namespace dbcases
