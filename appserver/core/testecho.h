#pragma once

#include "appserver/core/registry.h"

namespace appserver {

inline constexpr const char* kTestEcho = "TestEcho";

// TestEcho(args...): result is the first argument (Empty without one); the arguments travel
// back unchanged. No database work: the benchmarks measure the protocol with it.
void registerTestEcho(Registry& registry);

} // namespace appserver
