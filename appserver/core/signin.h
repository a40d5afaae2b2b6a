#pragma once

#include "appserver/core/registry.h"
#include "appserver/core/shared_failures.h"
#include "appserver/core/throttle.h"

namespace appserver {

inline constexpr const char* kProgramLogin = "ProgramLogin";
inline constexpr const char* kSetAppserver = "Set_Appserver";

// Registers ProgramLogin: the nine-element login array (alias, user, password, user type,
// company, program, client address, protocol, flag), an output array and an error text.
// Result 0 when signed in; otherwise 1 and the error text says why. On success the output
// holds [user, user name, company, program, [granted companies], user type, run number]: the
// run number is new for every successful sign-in, drawn from the database's counter.
// shared: the failures of every server on the database, counted besides the throttle's own
// (servers sharing PostgreSQL); null on one server.
void registerSignIn(Registry& registry, LoginThrottle& throttle, SharedFailures* shared = nullptr);

// Verifies a password against a libsodium argon2id hash string.
bool verifyPassword(const QString& hash, const QString& password);
// The argon2id hash string (libsodium's crypto_pwhash_str form, interactive cost) that
// GN_USUAR.HAS_CLAV stores; the password itself is stored nowhere. Raises rtl::Exception.
QString hashPassword(const QString& password);

} // namespace appserver
