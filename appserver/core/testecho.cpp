/*
 * Adds two test handlers that leave the session alone: one hands back its first argument, the
 * other sleeps on the calling thread.
 */
#include "appserver/core/testecho.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace appserver {

void registerTestEcho(Registry& registry)
{
    registry.addMethod(QLatin1String(kTestEcho), [](Session&, rtl::VariantList& args) {
        return args.empty() ? rtl::Variant() : args.front();
    });
    registry.addMethod(QLatin1String(kTestWait), [](Session&, rtl::VariantList& args) {
        // Clamped: -5 gives 0, 90000 gives 60000, and the answer is the clamped value.
        const int ms = args.empty() ? 0 : std::clamp(args.front().toInt(), 0, 60000);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return rtl::Variant(ms);
    });
}

} // namespace appserver
