#pragma once

#include "appserver/core/registry.h"

// The business services of the application server, one registration function per area.
namespace appserver {

// DtsPBpDecom (the loan selection) and DtsPBiemple (an employee's name).
void registerLoanProviders(appserver::Registry& registry);
// DtsPGnRgpro (a run's progress row) and DtsPGnDloge (a run's error log rows).
void registerProcessLogProviders(appserver::Registry& registry);
// DtsPTemporal (the four political-division lists) and the method DiviPol.
void registerLookups(appserver::Registry& registry);
// DtsPBpDesem: the company's recent disbursement records.
void registerDisbursementProvider(appserver::Registry& registry);
// DtsPGnEmpre: the companies granted to the signed-in user.
void registerCompanyProvider(appserver::Registry& registry);
// BuscarFechaServidor and EjecutarSQL (the log clean-up statements).
void registerServerMethods(appserver::Registry& registry);
// Procesar (the disbursement run) and Progreso (how far a run has got).
void registerProcessMethods(appserver::Registry& registry);
// Reversar: a disbursement undone loan by loan.
void registerReversalMethod(appserver::Registry& registry);
// DtsPBpPrevia (what a disbursement would do, writing nothing) and DtsPBpMvdes (a
// disbursement's or a reversal's loans).
void registerPreviewProvider(appserver::Registry& registry);
void registerMovementProvider(appserver::Registry& registry);
// The demo data of a freshly created database.
void registerDemoSeed(appserver::Registry& registry);

} // namespace appserver
