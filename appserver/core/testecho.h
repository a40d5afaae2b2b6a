#pragma once

#include "appserver/core/registry.h"

namespace appserver {

inline constexpr const char* kTestEcho = "TestEcho";
inline constexpr const char* kTestWait = "TestWait";

// TestEcho(args...): result is the first argument (Empty without one); the arguments travel
// back unchanged. No database work: the benchmarks measure the protocol with it.
// TestWait(ms): holds its worker for ms milliseconds (at most a minute) and answers ms: a call
// under way, for the tests of stopping.
void registerTestEcho(Registry& registry);

} // namespace appserver
