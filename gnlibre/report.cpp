/*
 * Shows the error report and feeds its client-side list. The report draws on three sources: the
 * in-memory list CdsRptErrores, the company dataset handed in by the caller, and the GN_DLOGE rows
 * of one run. Wiring is done once, on the first GenerarRptError; each call then swaps the company
 * dataset and reopens the log query. The report asks RptErroresGetValue for its variables, which
 * come from module members such as those InicLog sets.
 */
#include "gnlibre/UGnLibre.h"

#include "host/data/sclientdataset.h"

namespace {

const QString kTemplate = QStringLiteral(":/layouts/RptErrores.json");

void addLogField(TDataSet* ds, const char* name, TFieldType type, int size, bool required)
{
    ds->addField(QString::fromLatin1(name), type, size)->setRequired(required);
}

} // namespace

void TDtmGnLibre::PrepararRptErrores()
{
    if (gBoRptPreparado)
        return;
    RptErrores->loadTemplate(kTemplate);
    // The handler captures this, so values are read from the module when the report asks for them,
    // not now, and the module must still exist then.
    RptErrores->setValueHandler([this](const QString& name, rtl::Variant& value) {
        RptErroresGetValue(name, value);
    });
    frxDtsErrorres->setDataSet(CdsRptErrores);
    frxDtsGnDloge->setDataSet(QryGnDloge);
    RptErrores->setDataSource(QStringLiteral("CdsRptErrores"), frxDtsErrorres.get());
    // Only the wrapper is registered here; GenerarRptError gives it its dataset on each call.
    RptErrores->setDataSource(QStringLiteral("QryGnEmpre"), frxDtsGnEmpre.get());
    RptErrores->setDataSource(QStringLiteral("QryGnDloge"), frxDtsGnDloge.get());

    // Fields and parameters are added only when absent, so a second pass after a failure does not
    // duplicate them.
    if (QryGnDloge->fields().empty()) {
        addLogField(QryGnDloge, "COD_EMPR", ftSmallint, 0, true);
        addLogField(QryGnDloge, "RMT_LOGP", ftInteger, 0, true);
        addLogField(QryGnDloge, "COD_USUA", ftFixedChar, 8, true);
        addLogField(QryGnDloge, "COD_PROG", ftFixedChar, 8, true);
        addLogField(QryGnDloge, "FEC_PROC", ftDateTime, 0, true);
        addLogField(QryGnDloge, "RMT_ERRO", ftInteger, 0, true);
        addLogField(QryGnDloge, "TXT_ERRO", ftMemo, 0, false);
    }
    TParams& params = QryGnDloge->params();
    if (!params.findParam(QStringLiteral("PSM_COD_EMPR")))
        params.createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"));
    if (!params.findParam(QStringLiteral("PIN_RMT_LOGP")))
        params.createParam(ftInteger, QStringLiteral("PIN_RMT_LOGP"));
    if (!params.findParam(QStringLiteral("PST_COD_PROG")))
        params.createParam(ftString, QStringLiteral("PST_COD_PROG"));
    // Set last: if a step above throws, the next call prepares everything again.
    gBoRptPreparado = true;
}

void TDtmGnLibre::GenerarRptError(qint32 pInSessionID, SClientDataSet* pQryGnEmpre,
                                  bool /*pBoCliente*/)
{
    PrepararRptErrores();
    frxDtsGnEmpre->setDataSet(pQryGnEmpre);
    // Without a company dataset the log query keeps the remote server it had.
    if (pQryGnEmpre)
        QryGnDloge->setRemoteServer(pQryGnEmpre->remoteServer());
    QryGnDloge->close();
    // The company comes from the last full InicLog, not from an argument, and pInSessionID must be
    // the value that InicLog received, since it is matched against RMT_LOGP.
    QryGnDloge->paramByName(QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(gSmCodigoEmpresa);
    QryGnDloge->paramByName(QStringLiteral("PIN_RMT_LOGP")).setAsInteger(pInSessionID);
    QryGnDloge->open();
    RptErrores->showReport();
}

void TDtmGnLibre::CopiarErrores(const QString& pStErrores)
{
    // The rows must be loaded before TEX_EROR is looked up below. They are added after those
    // already in CdsRptErrores, which only InicLog empties.
    CdsRptErrorAux->setXmlData(pStErrores);
    TField* source = CdsRptErrorAux->fieldByName(QStringLiteral("TEX_EROR"));
    // The list exists once any InicLog ran; a caller that copies first gets it created.
    if (!CdsRptErrores->active())
        CdsRptErrores->createDataSet();
    TField* target = CdsRptErrores->fieldByName(QStringLiteral("TXT_ERRO"));
    for (CdsRptErrorAux->first(); !CdsRptErrorAux->eof(); CdsRptErrorAux->next()) {
        CdsRptErrores->append();
        try {
            target->setAsString(source->asString()); // cut to the field's 1024 characters
            CdsRptErrores->post();
        } catch (...) {
            // Drops the half-made row so the list is not left in the middle of an insert; rows
            // posted earlier stay.
            CdsRptErrores->cancel();
            throw;
        }
    }
}

void TDtmGnLibre::RptErroresGetValue(const QString& VarName, rtl::Variant& Value)
{
    // Names are compared with exact case, and an unknown one leaves Value as it came. For the
    // title, exactly one blank selects "Reporte Errores"; an empty title is passed on empty.
    if (VarName == QLatin1String("gStCodUsua"))
        Value = gStCodUsua;
    else if (VarName == QLatin1String("gStNomProg"))
        Value = gStCodProg;
    else if (VarName == QLatin1String("gStTituloReporte"))
        Value = gStTituloRpt == QLatin1String(" ") ? QStringLiteral("Reporte Errores")
                                                   : gStTituloRpt;
    else if (VarName == QLatin1String("gStRptDefinicion"))
        Value = gStRptDefinicion;
}
