/*
 * Fills a registry with the server's services: registerServices passes the same registry to one
 * registration function per area, and the last of these installs the callback that seeds demo
 * data.
 */
#include "appserver/core/registry.h"
#include "appserver/services/demo/demo_data.h"
#include "appserver/services/services.h"

namespace appserver {

void registerDemoSeed(appserver::Registry& registry)
{
    // The options are read from the environment when the callback runs, not when it is registered.
    registry.setSeed([](QSqlDatabase& db, const QString& kind) {
        demo::seedDemoData(db, kind, demo::DemoOptions::fromEnvironment());
    });
}

} // namespace appserver

namespace appserver {

void registerServices(Registry& registry)
{
    appserver::registerServerMethods(registry);
    appserver::registerProcessMethods(registry);
    appserver::registerReversalMethod(registry);
    appserver::registerPreviewProvider(registry);
    appserver::registerMovementProvider(registry);
    appserver::registerLoanProviders(registry);
    appserver::registerProcessLogProviders(registry);
    appserver::registerLookups(registry);
    appserver::registerCompanyProvider(registry);
    appserver::registerDisbursementProvider(registry);
    appserver::registerDemoSeed(registry);
}

} // namespace appserver
