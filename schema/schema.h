#pragma once

#include <QString>
#include <QStringList>

class QSqlDatabase;

// The database schema of the system and the means to create it on an open connection.
namespace schema {

enum class Dialect { SQLite, PostgreSQL, MSSQL, Oracle };

// The dialect of a data-access driver identifier ("SQLite", "PG", "MSSQL", "ORA", any case)
// or of a Qt driver name (QSQLITE, QPSQL). Raises rtl::EDatabaseError for anything else.
Dialect dialectFromDriverId(const QString& driverId);
Dialect dialectOf(const QSqlDatabase& db);

// The compiled-in script of a dialect.
QString scriptText(Dialect dialect);

// Splits a script into statements: ';' ends a statement outside quotes, comments and
// BEGIN ... END blocks (trigger bodies); a line holding only "/" or "GO" also ends one.
// Comments are dropped; a trigger body keeps its closing "END;".
QStringList splitStatements(const QString& script);

// Runs every statement of a script on db, inside one transaction where the database can roll
// back DDL (SQLite, PostgreSQL). A failing statement raises rtl::EDatabaseError with the
// message "Error al crear el esquema de la base de datos: " + the driver's text, and nothing
// of the script stays.
void applyScript(QSqlDatabase& db, const QString& script, Dialect dialect);

// Creates the schema of db's dialect (scripts for SQLite and PostgreSQL can run again on an
// existing database; they skip what exists).
void applySchema(QSqlDatabase& db);
void applySchema(QSqlDatabase& db, Dialect dialect);

// Brings a database made by an earlier version (SQLite or PostgreSQL) up to the current schema
// in one transaction, keeping its rows: the newer columns of existing tables, then the scripts.
// Refuses, naming them, movements that break the one-standing-movement-per-loan-and-date rule.
void upgradeSchema(QSqlDatabase& db);
// Whether an existing table lacks a column a newer version added.
bool needsUpgrade(const QSqlDatabase& db);

} // namespace schema
