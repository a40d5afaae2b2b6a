#pragma once

#include <memory>
#include <vector>

#include "host/data/sqlbackend.h"

struct sqlite3;

namespace hostfw {

// The INSERT prepared on the connection with sqlite3_prepare_v2 and stepped once a row; raises
// EDatabaseError "Error al preparar la sentencia: <driver text>" when it cannot be prepared.
std::unique_ptr<RowWriter> makeSqliteRowWriter(sqlite3* db, const QString& text,
                                               std::vector<WriterColumn> columns);

} // namespace hostfw
