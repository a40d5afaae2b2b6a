/*
 * Prepares SQLite at two levels: a setting for the whole process, applied through sqlite3_config,
 * and a CHR function registered separately on each connection passed in.
 */
#include "datacore/sqlitesetup.h"

#include <mutex>

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

namespace datacore {

namespace {

void chr(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const sqlite3_int64 code = sqlite3_value_int64(argv[0]);
    if (code < 0 || code > 0x10FFFF) {
        sqlite3_result_null(ctx);
        return;
    }
    const char32_t cp = static_cast<char32_t>(code);
    const QByteArray utf8 = QString::fromUcs4(&cp, 1).toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy during the call, which it needs because utf8
    // is destroyed on return. CHR(233) gives two bytes, C3 A9.
    sqlite3_result_text(ctx, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

} // namespace

void sqliteMemoryStatisticsOff()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

int sqliteAddChr(sqlite3* db)
{
    return sqlite3_create_function_v2(db, "CHR", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &chr, nullptr, nullptr, nullptr);
}

} // namespace datacore
