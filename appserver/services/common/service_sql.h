#pragma once

// The services use the server's one SQL helper (appserver/sql) under their own namespace.
#include "appserver/sql/service_sql.h"

namespace appserver {

using appserver::clearServiceTrace;
using appserver::fromSqlValue;
using appserver::raiseDatabaseError;
using appserver::serviceTrace;
using appserver::ServiceSql;
using appserver::SqlParams;
using appserver::SqlTransaction;
using appserver::toSqlValue;
using appserver::traceStatement;

} // namespace appserver
