#include "appserver/core/testecho.h"

namespace appserver {

void registerTestEcho(Registry& registry)
{
    registry.addMethod(QLatin1String(kTestEcho), [](Session&, rtl::VariantList& args) {
        return args.empty() ? rtl::Variant() : args.front();
    });
}

} // namespace appserver
