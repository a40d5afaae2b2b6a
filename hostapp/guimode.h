#pragma once

#include "hostapp/options.h"

namespace hostapp {

// Signs in through the plug-in, shows its window in the host's frame and runs until the frame
// closes (or, with --screenshot, until the picture is saved). Returns the exit code.
int runGui(const Options& options);

} // namespace hostapp
