#pragma once

#include <cstdio>

#include <QStringList>

#include "appserver/core/database.h"

// The administration commands of nbpdecom-server: what an operator creates in a database the
// server will serve (companies, users and their passwords, access to companies).
namespace appserver::admin {

// company add CODE --name NAME [--nit NIT] [--country N] [--logo FILE.bmp]
// user add CODE --company N [--company M ...] [--name NAME] [--type T] [--password-file FILE]
// user password CODE [--password-file FILE]
// grant CODE --company N [--company M ...]
// A password is read from --password-file (its first line) or standard input (asked twice
// without echo on a terminal), never from the command line. The database gets its schema and
// base rows first when it has none; each command is one transaction. What was done goes to out,
// refusals and errors to err. Returns the exit status: 0 done, 1 refused (the row exists or is
// missing), 2 usage, 3 database.
int run(const QStringList& command, const DatabaseUrl& database, std::FILE* out = stdout,
        std::FILE* err = stderr);

} // namespace appserver::admin
