#pragma once

#include <memory>

#include <QString>

#include "host/app/globals.h"
#include "host/app/tapplication.h"
#include "host/remote/sdcomconnection.h"
#include "tests/support/harness/signin.h"

// The session a load of the plug-in leaves behind, for the process tests: DEMO signed in on
// company 1 of a server at computerName.
namespace proctest {

inline const QString kUser = QStringLiteral("DEMO");
inline const QString kPassword = QStringLiteral("demo");

inline void setSession(const QString& computerName, int company = 1,
                       const QString& password = kPassword)
{
    hostfw::resetSessionGlobals();
    gStProtocolo = QStringLiteral("DCOM");
    gStAliasCnx = QStringLiteral("NUBIRO");
    gStParSrv = computerName;
    gStParUsu = kUser;
    gStParPas = password;
    gStParEmp = QString::number(company);
    gStServerGUID = QStringLiteral("{153CB58C-D6E7-4A4C-91BF-5B8A5C80EDD2}");
    gStServerName = QStringLiteral("NBpDecom.NBpDecomDmr");
    gStServerGUIDNet = QStringLiteral("{03969A32-E845-49C4-A0A4-15845A6C4A7F}");
    gStServerNameNet = QStringLiteral("NBpDecomBD.NBpDecom");
    gStPublicKeyToken = QStringLiteral("9d77cc7ad39b68eb");
    gStNombProg = QStringLiteral("NBpDecom");
    gStCodiUsua = kUser;
    gStPassUsua = password;
    gStTipoUsuario = QStringLiteral("U");
    gStDirIP = QStringLiteral("127.0.0.1");
    gStCodiEmpr = QString::number(company);
    Application()->setTag(company);
}

// A connection of the classic server identity, signed in as the session says.
inline std::unique_ptr<hostfw::SDCOMConnection> signedIn(const QString& computerName,
                                                         int company = 1)
{
    auto c = harness::connection(computerName);
    c->open();
    harness::signIn(*c, harness::loginArray(kUser, kPassword, company, QStringLiteral("NBpDecom")));
    return c;
}

} // namespace proctest
