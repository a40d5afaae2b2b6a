#include "appserver/core/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include <QDateTime>

namespace appserver {

namespace {
std::atomic<bool> enabled{true};
std::mutex mutex;
} // namespace

void logLine(const QString& text)
{
    if (!enabled.load(std::memory_order_relaxed))
        return;
    const QByteArray line = (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                             QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8();
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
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
