#pragma once

#include <QString>

#include "host/app/globals.h"
#include "host/app/tapplication.h"
#include "protocol/messages.h"

namespace hostuitest {

// The session globals as the load entry point leaves them, for a server on loopback.
inline void setSession(const QString& server, const QString& user, const QString& password,
                       const QString& company)
{
    hostfw::resetSessionGlobals();
    gStProtocolo = QStringLiteral("DCOM");
    gStAliasCnx = QStringLiteral("NUBIRO");
    gStParSrv = server;
    gStParUsu = user;
    gStParPas = password;
    gStParEmp = company;
    gStServerGUID = QLatin1String(protocol::kClassicServer.classId);
    gStServerName = QLatin1String(protocol::kClassicServer.progId);
    gStNombProg = QStringLiteral("NBpDecom");
    Application()->setTag(0);
}

} // namespace hostuitest
