/*
 * Reports the process's start and stop to the service manager through sd_notify, one KEY=VALUE
 * assignment per line.
 */
#include "appserver/core/service_notify.h"

#include <systemd/sd-daemon.h>

namespace appserver {

void notifyReady(const QString& status)
{
    const QByteArray text = "READY=1\nSTATUS=" + status.toUtf8();
    sd_notify(0, text.constData());
}

void notifyStopping()
{
    sd_notify(0, "STOPPING=1\nSTATUS=stopping");
}

} // namespace appserver
