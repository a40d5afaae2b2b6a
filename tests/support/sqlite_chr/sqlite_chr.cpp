// A SQLite extension that gives a connection opened by another program (the SQLite ODBC
// driver, through its LoadExt attribute) the CHR function the data layer gives its own, so that
// the statements written for the other databases run there as well.
#include <sqlite3.h>

#include "datacore/sqlitesetup.h"
#include "rtl/export.h"

struct sqlite3_api_routines;

// The driver and this library share the system's SQLite, so its functions are called directly.
extern "C" CBP_EXPORT int sqlite3_extension_init(sqlite3* db, char**, const sqlite3_api_routines*)
{
    return datacore::sqliteAddChr(db);
}
