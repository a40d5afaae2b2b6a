#pragma once

#include <string_view>

#include <QString>

namespace appserver {

// The server's log: one line per event, "2026-01-31T09:05:07.123Z info text" on standard
// error or in a file; on standard error that is the journal (JOURNAL_STREAM), "<6>text"
// instead, the journal keeping the time and reading the level. Never pass secrets (passwords,
// tokens) in the text.
enum class LogLevel { Error, Warning, Info, Debug };

// "error", "warning", "info", "debug"; raises UsageError for anything else.
LogLevel parseLogLevel(const QString& name);
QString logLevelName(LogLevel level);

struct LogTarget {
    LogLevel level = LogLevel::Info;
    QString file;            // empty: standard error
    bool callsDebug = false; // the per-call lines at debug rather than info level (--quiet)
};

// Where and what to log from now on. Raises UsageError when the file cannot be opened for
// appending; the target before stays then.
void configureLog(const LogTarget& target);
// Opens the log file again by its name (after logrotate moved it away); standard error stays.
// False, with the old file kept, when it cannot be opened.
bool reopenLog();

bool logs(LogLevel level); // whether a line of that level would be written
void log(LogLevel level, std::string_view utf8);
void logError(const QString& text);
void logWarning(const QString& text);
void logInfo(const QString& text);
void logDebug(const QString& text);

// The per-call lines (their level follows LogTarget::callsDebug).
bool callsLogged();
void logCall(std::string_view utf8);

// An info line.
void logLine(const QString& text);
void logLineUtf8(std::string_view text);
// Nothing at all is written while off (in-process servers of tests and benchmarks).
void setLogEnabled(bool enabled);
bool logEnabled(); // the same as callsLogged()

} // namespace appserver
