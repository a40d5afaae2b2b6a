#include "appserver/core/registry.h"
#include "appserver/services/demo/demo_data.h"
#include "appserver/services/services.h"

namespace appsrv {

void registerDemoSeed(appserver::Registry& registry)
{
    registry.setSeed([](QSqlDatabase& db, const QString& kind) {
        demo::seedDemoData(db, kind, demo::DemoOptions::fromEnvironment());
    });
}

} // namespace appsrv

namespace appserver {

void registerServices(Registry& registry)
{
    appsrv::registerServerMethods(registry);
    appsrv::registerProcessMethods(registry);
    appsrv::registerReversalMethod(registry);
    appsrv::registerPreviewProvider(registry);
    appsrv::registerMovementProvider(registry);
    appsrv::registerLoanProviders(registry);
    appsrv::registerProcessLogProviders(registry);
    appsrv::registerLookups(registry);
    appsrv::registerCompanyProvider(registry);
    appsrv::registerDisbursementProvider(registry);
    appsrv::registerDemoSeed(registry);
}

} // namespace appserver
