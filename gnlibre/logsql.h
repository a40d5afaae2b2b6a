#pragma once

#include <QStringList>

// Statement texts of the process error log, line by line as the module holds them.
namespace gnlibre {

QStringList sqlGnProgr();          // program master lookup (PSTCODPROG)
QStringList sqlGnDlogeCount();     // rows of a run key (CONTEO)
QStringList sqlInsGnDloge();       // stored selection of a run's rows
QStringList sqlInsGnDlogeCache();  // row buffer of cached mode (always empty)
QStringList sqlUpdGnDlogeStored(); // append statement held until the first InicLog
// The statements InicLog builds for the caller's connection (driver identifier, exact case).
QStringList sqlUpdGnDloge(const QString& driverId);
QStringList sqlGnDlogeIns(const QString& driverId);

} // namespace gnlibre
