#pragma once

#include <QPointer>

class QObject;
class QWidget;
class TDtmGnLibre;
class TFrmFormaProcesos;

namespace cbp {

// The objects one load creates. Each is owned by the application object; the pointers go null
// by themselves when an object is freed, so unload can run twice and a new load starts clean.
struct ReferenciasProceso {
    QPointer<QObject> DtmBpDecom;           // loan-selection module (the process adds it)
    QPointer<TDtmGnLibre> DtmGnLibre;       // general library module
    QPointer<TFrmFormaProcesos> FrmBpDecom; // process form
};

// Creates, owned by the application object and in this order, the loan-selection module, the
// library module and the process form (the form's creation handler uses both modules and signs
// in). Each object is recorded in refs as soon as it exists, so that when a later step raises,
// the caller can free what was made.
void CrearProceso(ReferenciasProceso& refs);

} // namespace cbp
