#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "rtl/export.h"

// The session globals of the host framework: process-wide, shared by the host executable and
// every plug-in it loads. The load entry point and the base process form write them on the GUI
// thread; a worker thread only reads them after they are set.

// Written at load from the host's parameters.
CBP_EXPORT extern QString gStProtocolo;                 // "DCOM" selects the classic server
CBP_EXPORT extern QString gStAliasCnx;                  // database connection alias
CBP_EXPORT extern QString gStParSrv;                    // application-server computer
CBP_EXPORT extern QString gStParUsu;                    // user as handed over by the host
CBP_EXPORT extern QString gStParPas;                    // password as handed over (never logged)
CBP_EXPORT extern QString gStParEmp;                    // company as handed over
CBP_EXPORT extern QString gStParHpv;                    // host parameter string
CBP_EXPORT extern std::optional<QStringList> gSlParams; // empty until a parse creates it
CBP_EXPORT extern QString gStVersionCliente;
CBP_EXPORT extern QString gStFechaCliente;

// Server identity, written at load.
CBP_EXPORT extern QString gStServerGUID;
CBP_EXPORT extern QString gStServerName;
CBP_EXPORT extern QString gStServerGUIDNet;
CBP_EXPORT extern QString gStServerNameNet;
CBP_EXPORT extern QString gStPublicKeyToken;

// The signed-in session, filled by the base process form once the sign-in succeeded.
CBP_EXPORT extern QString gStNombProg;    // program code (set by the process form)
CBP_EXPORT extern QString gStCodiUsua;    // user code
CBP_EXPORT extern QString gStPassUsua;    // password (never logged)
CBP_EXPORT extern QString gStTipoUsuario; // user type
CBP_EXPORT extern QString gStDirIP;       // client address
CBP_EXPORT extern QString gStCodiEmpr;    // company code as decimal text
CBP_EXPORT extern qint32 gInSessionID;    // session number: the run number of logs and registry

namespace hostfw {
// Back to the values of a process that has loaded nothing (tests use it between cases).
CBP_EXPORT void resetSessionGlobals();
} // namespace hostfw
