// Flag files and the flag log: each flag is one line of the flag file and one GN_DLOGF row.
// InicBanderas opens the flag file itself, for appending, so that a run's flags never
// overwrite an earlier run's; the text is UTF-8 and the file stays locked while open.
#include <QDir>
#include <QFileInfo>

#include "gnlibre/UGnLibre.h"
#include "gnlibre/exename.h"
#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "rtl/errors.h"

namespace {

const char* const kInsertFlag =
    "INSERT INTO GN_DLOGF(ACT_USUA, ACT_HORA, ACT_ESTA,                      COD_EMPR, "
    "RMT_LOGP, COD_USUA, COD_PROG,                      FEC_PROC, RMT_FLAG, TXT_FLAG ) "
    "              VALUES(:PSTACT_USUA, :PDTACT_HORA,                      :PSTACT_ESTA, "
    ":PSMCOD_EMPR,                      :PINRMT_LOGP,                                    "
    ":PSTCOD_USUA, :PSTCOD_PROG,                      :PDTFEC_PROC, :PINRMT_FLAG,        "
    "              :PSTTXT_FLAG ) ";

} // namespace

// Closes what an earlier run left open: the flag file (when open) and the flag query.
void TDtmGnLibre::LiberarBanderas()
{
    if (gTxArcBand.isOpen())
        gTxArcBand.close();
    gBoBanderasAbierto = false;
    FQrBanderas.reset();
    gQrTemporalB = nullptr;
}

void TDtmGnLibre::InicBanderas(const QString& pStArchivoBanderas, SDatabase* pDataBase,
                               const QString& pStCodUsua, TDateTime pDtFecProc)
{
    if (!pDataBase)
        throw rtl::EDatabaseError(
            QStringLiteral("Error al iniciar las banderas: no se indicó la conexión"));
    // A second start without CerrarBanderas ends the earlier run first.
    LiberarBanderas();

    // The folder and its parents; a failure shows when the file is opened.
    const qsizetype slash = pStArchivoBanderas.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        QDir().mkpath(pStArchivoBanderas.left(slash + 1));
    gTxArcBand.assign(pStArchivoBanderas);
    gTxArcBand.append();

    for (SQuery* q : findChildren<SQuery*>(Qt::FindDirectChildrenOnly))
        q->setConnection(pDataBase);

    FQrBanderas = std::make_unique<SQuery>();
    FQrBanderas->setObjectName(QStringLiteral("QrTemporalB"));
    FQrBanderas->setConnection(DBGnLibre);
    gQrTemporalB = FQrBanderas.get();

    if (gStCodProg.isEmpty())
        gStCodProg = QFileInfo(gnlibre::hostExeName())
                         .fileName()
                         .remove(QStringLiteral(".exe"), Qt::CaseInsensitive);
    if (gStCodUsua.isEmpty())
        gStCodUsua = pStCodUsua;
    gDtFecProc = pDtFecProc;
    gDataIB = rtl::Variant::arrayOf({rtl::Variant::fromSmallint(gSmCodigoEmpresa),
                                     rtl::Variant("GN_DLOGF"), rtl::Variant("RMT_FLAG")});
    gBoBanderasAbierto = true;
}

void TDtmGnLibre::GenerarBandera(const QString& pStMenBand)
{
    // Without a live flag query nothing is written, not even the line.
    if (!FQrBanderas)
        throw rtl::EInOutError(QStringLiteral(
            "Las banderas no están iniciadas: llame a InicBanderas antes de GenerarBandera"));
    gTxArcBand.writeLine(pStMenBand);

    SQuery* q = FQrBanderas.get();
    q->close();
    q->setSqlText(QString::fromLatin1(kInsertFlag));
    BindSessionColumns(q, SessionColumns::FlagParams);
    q->paramByName(QStringLiteral("PINRMT_FLAG")).setAsInteger(GenerarRMT(gDataIB));
    q->paramByName(QStringLiteral("PSTTXT_FLAG")).setAsString(pStMenBand);
    q->execSQL();
}

void TDtmGnLibre::CerrarBanderas(TDateTime /*pDtHorInic*/, TDateTime /*pDtHorFina*/)
{
    // A failing close raises before the mark is cleared and the query released.
    if (gBoBanderasAbierto)
        gTxArcBand.close();
    gBoBanderasAbierto = false;
    FQrBanderas.reset();
    gQrTemporalB = nullptr;
}
