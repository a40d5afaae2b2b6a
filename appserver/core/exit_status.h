#pragma once

#include "rtl/errors.h"

namespace appserver {

// What nbpdecom-server's exit status tells (docs/operations.md lists them).
enum ExitStatus : int {
    kExitOk = 0,            // stopped after draining; --help, --version, --check-config, admin done
    kExitFailure = 1,       // anything else; an admin command refused (a row exists, is missing)
    kExitUsage = 2,         // a bad option, configuration file, environment value or database URL
    kExitDatabase = 3,      // the database cannot be opened, created or filled
    kExitListen = 4,        // the address cannot be bound (in use, not this machine's, not allowed)
    kExitDrainDeadline = 5, // stopped at the drain deadline with calls still running
};

// A bad option, setting or URL: nothing has been touched.
class UsageError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// The listening socket could not be set up.
class ListenError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

} // namespace appserver
