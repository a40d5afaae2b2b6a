#pragma once

#include <memory>

#include <QString>

#include "host/remote/sdcomconnection.h"
#include "rtl/variant.h"

// Signing in to a server on loopback the way the worker does (ProgramLogin).
namespace harness {

// The nine-element login array the worker sends.
rtl::Variant loginArray(const QString& user, const QString& password, int company,
                        const QString& program);

// A connection to the classic server class at computerName ("127.0.0.1:port"), not yet open.
std::unique_ptr<hostfw::SDCOMConnection> connection(const QString& computerName);

// ProgramLogin on c: returns the result; output and text receive what the server sent.
int programLogin(hostfw::SDCOMConnection& c, const rtl::Variant& login, rtl::Variant& output,
                 QString& text);

// Signs c in or raises rtl::Exception with the server's text; returns the login's output (the
// session's values: element 6 is the run number).
rtl::Variant signIn(hostfw::SDCOMConnection& c, const rtl::Variant& login);

// A new connection to computerName, signed in (raises rtl::Exception on refusal); output, when
// given, receives the login's output.
std::unique_ptr<hostfw::SDCOMConnection> signedIn(const QString& computerName, const QString& user,
                                                  const QString& password, int company,
                                                  const QString& program,
                                                  rtl::Variant* output = nullptr);

} // namespace harness
