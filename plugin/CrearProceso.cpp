#include "plugin/CrearProceso.h"

#include "gnlibre/UGnLibre.h"
#include "host/app/globals.h"
#include "host/app/tapplication.h"
#include "host/ui/tfrmformaprocesos.h"
#include "process/DBpDecom.h"
#include "process/UBpDecom.h"

namespace cbp {

void CrearProceso(ReferenciasProceso& refs)
{
    auto* dtm = new TDtmBpDecom();
    Application()->InsertComponent(dtm);
    refs.DtmBpDecom = dtm;
    refs.DtmGnLibre = new TDtmGnLibre();
    Application()->InsertComponent(refs.DtmGnLibre);
    // The form's creation handler binds the loan dataset to the form's connection and grid.
    refs.FrmBpDecom = hostfw::createProcessForm<TFrmBpDecom>(dtm, refs.DtmGnLibre.data());
}

} // namespace cbp
