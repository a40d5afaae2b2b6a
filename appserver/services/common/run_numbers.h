#pragma once

#include "appserver/core/session.h"

namespace appserver {

// True when the run number was handed out (ProgramLogin, GN_SESIO) to the session's user: the
// worker signs in on a connection of its own and sends the number of the form's sign-in.
bool ownsRunNumber(const appserver::Session& session, int run);

// The refusal text for a run number of another user, or of none.
QString foreignRunNumber(const appserver::Session& session, int run);

// Raises AccessDenied with that text unless the session's user owns the number.
void requireOwnRunNumber(const appserver::Session& session, int run);

} // namespace appserver
