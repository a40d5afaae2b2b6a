#pragma once

#include <vector>

#include <QString>

#include "appserver/core/registry.h"
#include "datacore/datapacket.h"

namespace appserver {

datacore::DataPacketField field(const char* name, TFieldType type, int size = 0,
                                bool required = false);

// A parameter the client left unassigned (absent, Empty or Null).
bool unassigned(const appserver::ProviderParams& params, const QString& name);
// The parameter's value; raises rtl::Exception "Falta el parámetro X" when unassigned.
const rtl::Variant& required(const appserver::ProviderParams& params, const QString& name);

// A user or program code as the process tables compare it: trimmed, upper case.
QString codeKey(const QString& code);

// Runs of blanks (spaces, tabs, line breaks) collapsed to one, ends trimmed.
QString collapseBlanks(const QString& text);

// A method's own failure: status 1 with the text in its third argument (the error text).
rtl::Variant refuseCall(rtl::VariantList& args, const QString& text);
// Raises (a dispatch error on the client) unless the call has exactly `count` arguments.
void requireArgCount(const rtl::VariantList& args, size_t count, const char* method);

// Raises AccessDenied unless the session is signed in (the core checks it too; the services
// do not rely on a single guard).
void requireSignedIn(const appserver::Session& session);

} // namespace appserver
