/*
 * Defines the session globals in one place and returns them together to their starting values.
 */
#include "host/app/globals.h"

QString gStProtocolo;
QString gStAliasCnx;
QString gStParSrv;
QString gStParUsu;
QString gStParPas;
QString gStParEmp;
QString gStParHpv;
std::optional<QStringList> gSlParams;
QString gStVersionCliente;
QString gStFechaCliente;

QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;

QString gStNombProg;
QString gStCodiUsua;
QString gStPassUsua;
QString gStTipoUsuario;
QString gStDirIP;
QString gStCodiEmpr;
qint32 gInSessionID = 0;

namespace hostfw {

void resetSessionGlobals()
{
    // The list holds pointers so the loop clears the globals themselves, not copies. A string
    // global added above must also be listed here, or its value survives the reset.
    for (QString* s :
         {&gStProtocolo,  &gStAliasCnx,      &gStParSrv,         &gStParUsu,         &gStParPas,
          &gStParEmp,     &gStParHpv,        &gStVersionCliente, &gStFechaCliente,   &gStServerGUID,
          &gStServerName, &gStServerGUIDNet, &gStServerNameNet,  &gStPublicKeyToken, &gStNombProg,
          &gStCodiUsua,   &gStPassUsua,      &gStTipoUsuario,    &gStDirIP,          &gStCodiEmpr})
        s->clear();
    // No list at all, which differs from an empty one: has_value() turns false.
    gSlParams.reset();
    gInSessionID = 0;
}

} // namespace hostfw
