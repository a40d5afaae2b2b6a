#pragma once

#include <vector>

#include <QString>

#include "appserver/core/registry.h"
#include "host/data/datapacket.h"

namespace appsrv {

hostfw::DataPacketField field(const char* name, TFieldType type, int size = 0,
                              bool required = false);

// A parameter the client left unassigned (absent, Empty or Null).
bool unassigned(const appserver::ProviderParams& params, const QString& name);
// The parameter's value; raises rtl::Exception "Falta el parámetro X" when unassigned.
const rtl::Variant& required(const appserver::ProviderParams& params, const QString& name);

// A user or program code as the process tables compare it: trimmed, upper case.
QString codeKey(const QString& code);

// Raises AccessDenied unless the session is signed in (the core checks it too; the services
// do not rely on a single guard).
void requireSignedIn(const appserver::Session& session);

} // namespace appsrv
