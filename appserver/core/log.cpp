#include "appserver/core/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

#include <unistd.h>

namespace appserver {

namespace {
std::atomic<bool> enabled{true};

// Local time as 2026-01-31T09:05:07.123.
size_t timestamp(char* out, size_t size)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const size_t n = std::strftime(out, size, "%Y-%m-%dT%H:%M:%S", &local);
    const int ms = int(now.tv_nsec / 1000000);
    const int m = std::snprintf(out + n, size - n, ".%03d ", ms);
    return n + size_t(m > 0 ? m : 0);
}

// One write() per line: whole lines from concurrent workers without a lock, nothing left
// in a buffer when the process ends.
void writeAll(const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}
} // namespace

void logLineUtf8(std::string_view text)
{
    if (!enabled.load(std::memory_order_relaxed))
        return;
    char line[1024];
    const size_t head = timestamp(line, sizeof line);
    if (head + text.size() + 1 <= sizeof line) {
        text.copy(line + head, text.size());
        line[head + text.size()] = '\n';
        writeAll(line, head + text.size() + 1);
        return;
    }
    std::string longer(line, head);
    longer.append(text);
    longer.push_back('\n');
    writeAll(longer.data(), longer.size());
}

void logLine(const QString& text)
{
    if (!enabled.load(std::memory_order_relaxed))
        return;
    const QByteArray utf8 = text.toUtf8();
    logLineUtf8(std::string_view(utf8.constData(), size_t(utf8.size())));
}

void setLogEnabled(bool on)
{
    enabled.store(on);
}

bool logEnabled()
{
    return enabled.load(std::memory_order_relaxed);
}

} // namespace appserver
