#pragma once

namespace hostapp {

// What Qt asks of its environment, set up before the first application object so that a run
// prints only its own lines: a private runtime directory when XDG_RUNTIME_DIR is not set.
void prepareRuntimeDirectory();

// Drops exactly the warnings of a platform without a window manager (offscreen) about
// re-parenting, size hints and stacking of the frame's windows, which change nothing here;
// every other message goes to the handler that was there.
void quietWindowManagerWarnings();

} // namespace hostapp
