#include "plugin/CrearProceso.h"

#include "gnlibre/UGnLibre.h"
#include "host/app/globals.h"
#include "host/app/tapplication.h"
#include "host/ui/tfrmformaprocesos.h"

namespace cbp {

void CrearProceso(ReferenciasProceso& refs)
{
    // The loan-selection module comes with the process form; until then there is none.
    refs.DtmGnLibre = new TDtmGnLibre();
    Application()->InsertComponent(refs.DtmGnLibre);

    // The process form replaces the plain base form once it exists; its creation handler
    // names the program the sign-in is for, which the plain form does not.
    gStNombProg = QStringLiteral("NBpDecom");
    refs.FrmBpDecom = hostfw::createProcessForm<TFrmFormaProcesos>();
}

} // namespace cbp
