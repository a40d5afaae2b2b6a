#pragma once

namespace hostfw {
class SDCOMConnection;
}

namespace hostapp {

// Prints the company's recent disbursements (provider DtsPBpDesem) as a table: id, run
// numbers, process date, amount, selection, user, outcome and counts. Returns 0, or 1 when the
// server refused.
int printDisbursements(hostfw::SDCOMConnection& connection, int company);

// The Spanish name of a disbursement's outcome code (EST_DESE).
const char* outcomeName(char state);

} // namespace hostapp
