#include "plugin/CrearProceso.h"

#include "gnlibre/UGnLibre.h"
#include "host/app/tapplication.h"
#include "host/ui/TFrmFormaProcesos.h"

namespace cbp {

void CrearProceso(ReferenciasProceso& refs)
{
    // The loan-selection module comes with the process form; until then there is none.
    refs.DtmGnLibre = new TDtmGnLibre();
    Application()->InsertComponent(refs.DtmGnLibre);

    auto* form = new TFrmFormaProcesos();
    Application()->InsertComponent(form);
    refs.FrmBpDecom = form;
    form->FormCreate(form);
}

} // namespace cbp
