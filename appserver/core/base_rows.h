#pragma once

#include <QString>

#include "appserver/sql/service_sql.h"

namespace appserver {

class Database;

// The program the server serves, as its row in the program master (GN_PROGR) holds it: the
// sign-in admits it and the run's error-log rows name it.
inline constexpr const char* kProgramCode = "NBpDecom";
inline constexpr const char* kProgramName = "Desembolsos Complementarios";

// Readies a database for the server: the schema when it has none, then the rows the system
// itself needs when they are missing (the program row), nothing else. True when the schema was
// created now. Raises rtl::EDatabaseError.
bool prepareDatabase(const Database& db);

// Whether the database holds no company and no user yet (what --demo fills).
bool holdsNoData(const Database& db);

// The rows of a one-column COUNT(*) query. Raises rtl::EDatabaseError.
int countRows(ServiceSql& sql, const QString& text, const SqlParams& params = {});

} // namespace appserver
