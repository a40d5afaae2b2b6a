/*
 * Sends log text to standard error or a file through one process-wide spdlog logger and its single
 * sink. The QString functions test the level, convert to UTF-8 and hand the bytes to the logger,
 * which filters them again before the sink formats and writes the line. Reconfiguring, reopening
 * and switching on or off are serialized by one mutex; logging calls don't take it and rely on
 * atomic levels and the sink's own lock. Per-call lines carry a level of their own, so they can be
 * silenced without touching the rest.
 */
#include "appserver/core/log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "appserver/core/exit_status.h"

namespace appserver {

namespace {

spdlog::level::level_enum toSpd(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return spdlog::level::err;
    case LogLevel::Warning:
        return spdlog::level::warn;
    case LogLevel::Info:
        return spdlog::level::info;
    case LogLevel::Debug:
        return spdlog::level::debug;
    }
    return spdlog::level::info;
}

// The syslog priority the journal reads from a "<N>" line prefix.
class JournalPriority : public spdlog::custom_flag_formatter {
public:
    // Writes only the digit; the angle brackets come from the pattern in formatter(). Levels not
    // listed, info among them, keep '6'.
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override
    {
        char digit = '6';
        switch (msg.level) {
        case spdlog::level::err:
        case spdlog::level::critical:
            digit = '3';
            break;
        case spdlog::level::warn:
            digit = '4';
            break;
        case spdlog::level::debug:
        case spdlog::level::trace:
            digit = '7';
            break;
        default:
            break;
        }
        dest.push_back(digit);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override
    {
        return std::make_unique<JournalPriority>();
    }
};

std::unique_ptr<spdlog::formatter> formatter(bool journal)
{
    if (journal) {
        auto f = std::make_unique<spdlog::pattern_formatter>();
        // The flag must be registered before set_pattern(), which compiles the pattern with the
        // flags known by then. A warning "disk low" comes out as "<4>disk low".
        f->add_flag<JournalPriority>('*').set_pattern("<%*>%v");
        return f;
    }
    return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ %l %v",
                                                       spdlog::pattern_time_type::utc);
}

// True when standard error is the journal's stream (systemd sets JOURNAL_STREAM to its
// device and inode).
bool stderrIsJournal()
{
    // The variable is inherited by child processes even when their standard error is redirected,
    // so its presence alone proves nothing; the device and inode must match the open descriptor.
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream)
        return false;
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0)
        return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2)
        return false;
    return dev == (unsigned long long)st.st_dev && ino == (unsigned long long)st.st_ino;
}

// Returns -1 with errno set on failure. O_APPEND puts each write at the current end of the file,
// and O_CLOEXEC keeps the descriptor out of programs the process executes.
int openForAppend(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                  0640);
}

// Standard error or a file, written with one write() per line: whole lines, nothing kept in a
// buffer when the process ends or is killed.
class OutputSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Under the sink's lock, so that no line is being written to the descriptor being closed.
    void point(int fd, QString path)
    {
        std::lock_guard lock(mutex_);
        // The sink owns the descriptor it is given, except standard error, which belongs to the
        // process and stays open.
        if (fd_ != STDERR_FILENO)
            ::close(fd_);
        fd_ = fd;
        path_ = std::move(path);
    }
    QString path()
    {
        std::lock_guard lock(mutex_);
        return path_;
    }

protected:
    // Called by base_sink with its mutex held, so lines of different threads don't mix.
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        const char* data = line.data();
        size_t size = line.size();
        // write() may take only part of a line: if 100 of 120 bytes go out, the next pass sends
        // the remaining 20.
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n <= 0)
                return;
            data += n;
            size -= size_t(n);
        }
    }
    void flush_() override {}

private:
    int fd_ = STDERR_FILENO;
    QString path_;
};

struct Log {
    // The sink is declared before the logger because members are initialized in that order and the
    // logger is built from it.
    Log() : sink(std::make_shared<OutputSink>()), logger("nbpdecom-server", sink)
    {
        sink->set_formatter(formatter(stderrIsJournal()));
        logger.set_level(spdlog::level::info);
    }
    std::shared_ptr<OutputSink> sink;
    spdlog::logger logger;
    std::mutex configuring;
    std::atomic<int> level{int(spdlog::level::info)}; // while enabled
    std::atomic<int> callLevel{int(spdlog::level::info)};
    std::atomic<bool> enabled{true};
};

// Built on first use, which C++ makes thread-safe; the journal check for the initial format runs
// at that moment.
Log& theLog()
{
    static Log log;
    return log;
}

} // namespace

LogLevel parseLogLevel(const QString& name)
{
    const QString n = name.trimmed().toLower();
    // Compares with the names logLevelName() gives, so both directions share one list; " Info "
    // matches after trimming and lowercasing.
    for (LogLevel l : {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug})
        if (n == logLevelName(l))
            return l;
    throw UsageError(
        QStringLiteral("Nivel de registro no válido: %1 (error, warning, info o debug)").arg(name));
}

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return QStringLiteral("error");
    case LogLevel::Warning:
        return QStringLiteral("warning");
    case LogLevel::Info:
        return QStringLiteral("info");
    case LogLevel::Debug:
        return QStringLiteral("debug");
    }
    return QStringLiteral("info");
}

void configureLog(const LogTarget& target)
{
    Log& l = theLog();
    std::lock_guard lock(l.configuring);
    // An unchanged path keeps the open descriptor, so a change of level alone doesn't reopen the
    // file.
    if (target.file != l.sink->path()) {
        if (target.file.isEmpty()) {
            l.sink->point(STDERR_FILENO, QString());
            l.sink->set_formatter(formatter(stderrIsJournal()));
        } else {
            // Opened before any setting changes, so that a failure leaves target, format and
            // levels as they were.
            const int fd = openForAppend(target.file);
            if (fd < 0)
                throw UsageError(QStringLiteral("No se puede abrir el archivo de registro %1: %2")
                                     .arg(target.file, QString::fromLocal8Bit(strerror(errno))));
            l.sink->point(fd, target.file);
            l.sink->set_formatter(formatter(false));
        }
    }
    // Stored even while logging is off; setLogEnabled(true) applies it later.
    l.level.store(int(toSpd(target.level)));
    l.callLevel.store(int(toSpd(target.callsDebug ? LogLevel::Debug : LogLevel::Info)));
    if (l.enabled.load())
        l.logger.set_level(toSpd(target.level));
}

bool reopenLog()
{
    Log& l = theLog();
    std::lock_guard lock(l.configuring);
    const QString path = l.sink->path();
    if (path.isEmpty())
        return true;
    // O_CREAT makes a new file if the old one was renamed. The old descriptor is closed only once
    // this one is open.
    const int fd = openForAppend(path);
    if (fd < 0)
        return false;
    l.sink->point(fd, path);
    return true;
}

bool logs(LogLevel level)
{
    return theLog().logger.should_log(toSpd(level));
}

void log(LogLevel level, std::string_view utf8)
{
    theLog().logger.log(toSpd(level), spdlog::string_view_t(utf8.data(), utf8.size()));
}

namespace {
void logText(LogLevel level, const QString& text)
{
    // Tested first to spare the UTF-8 conversion for lines that would be dropped.
    if (!logs(level))
        return;
    const QByteArray utf8 = text.toUtf8();
    log(level, std::string_view(utf8.constData(), size_t(utf8.size())));
}
} // namespace

void logError(const QString& text)
{
    logText(LogLevel::Error, text);
}

void logWarning(const QString& text)
{
    logText(LogLevel::Warning, text);
}

void logInfo(const QString& text)
{
    logText(LogLevel::Info, text);
}

void logDebug(const QString& text)
{
    logText(LogLevel::Debug, text);
}

// With the logger at info, per-call lines at info pass and those at debug don't; with the logger
// at debug, both pass. Relaxed loads suffice because no other data depends on the value.
bool callsLogged()
{
    Log& l = theLog();
    return l.logger
        .should_log(spdlog::level::level_enum(l.callLevel.load(std::memory_order_relaxed)));
}

void logCall(std::string_view utf8)
{
    Log& l = theLog();
    l.logger.log(spdlog::level::level_enum(l.callLevel.load(std::memory_order_relaxed)),
                 spdlog::string_view_t(utf8.data(), utf8.size()));
}

void logLine(const QString& text)
{
    logInfo(text);
}

void logLineUtf8(std::string_view text)
{
    if (logs(LogLevel::Info))
        log(LogLevel::Info, text);
}

void setLogEnabled(bool on)
{
    Log& l = theLog();
    std::lock_guard lock(l.configuring);
    l.enabled.store(on);
    // Level off rejects every message, per-call lines included; switching on brings back the level
    // last configured.
    l.logger.set_level(on ? spdlog::level::level_enum(l.level.load()) : spdlog::level::off);
}

bool logEnabled()
{
    return callsLogged();
}

} // namespace appserver
