#pragma once

#include <QString>

namespace appserver {

// The service manager's notification protocol (a systemd unit of Type=notify): nothing happens
// when the process was not started by one.
// Once the listener is bound and the server serves.
void notifyReady(const QString& status);
// When it begins to stop.
void notifyStopping();

} // namespace appserver
