/*
 * Shows the progress of a run on a form by polling one registry row and copying it to a gauge and
 * labels. InicEstadistica comes first: it creates the single TEstTimer if needed, gives it a fresh
 * dataset and resets the display. ActivarEstadistica then hands over the connection, the session
 * and the start time, refreshes once and, for a remote run, starts the timer. Each timeout goes
 * through TimerActualizar to ActEstado, which reads the row and updates the controls. The controls
 * are weak pointers that the plug-in's unloading signal also clears, so a late refresh finds
 * nothing to draw on.
 */
#include "process/UEstProc.h"

#include <cmath>

#include <QColor>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include "gnlibre/UGnLibre.h"
#include "host/app/pluginevents.h"
#include "host/app/tapplication.h"
#include "host/data/sclientdataset.h"
#include "host/remote/sdcomconnection.h"
#include "host/ui/tgauge.h"

namespace {

TEstTimer* gEstTimer = nullptr; // never freed by the plug-in: its timer belongs to Application
int gPauseMs = 666;
// Grows by both pauses of each remote refresh and is not reset between runs.
qint64 gPausedMs = 0;

// The library module the plug-in created (its elapsed-time text); a private one otherwise.
const TDtmGnLibre& gnLibre()
{
    // Looked up at each call, so no pointer to the module is kept after its destruction.
    if (auto* m =
            qobject_cast<TDtmGnLibre*>(Application()->FindComponent(QStringLiteral("DtmGnLibre"))))
        return *m;
    static TDtmGnLibre* own = new TDtmGnLibre;
    return *own;
}

// The names must match those ActEstado looks up. A dataset that already has parameters is left
// alone, so repeated polls do not add duplicates.
void crearParametros(SClientDataSet& ds)
{
    if (ds.params().count() > 0)
        return;
    ds.params().createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"));
    ds.params().createParam(ftInteger, QStringLiteral("PIN_RMT_IPRO"));
    ds.params().createParam(ftString, QStringLiteral("PST_COD_PROG"));
    ds.params().createParam(ftString, QStringLiteral("PST_COD_USUA"));
}

} // namespace

TEstTimer* EstTimer()
{
    return gEstTimer;
}

int TEstTimer::pauseMs()
{
    return gPauseMs;
}

void TEstTimer::setPauseMs(int ms)
{
    gPauseMs = ms;
}

qint64 TEstTimer::pausedMsTotal()
{
    return gPausedMs;
}

TEstTimer::TEstTimer()
{
    // Application owns the timer as its parent; FTimer is a QPointer, so it turns null if
    // Application deletes the timer first.
    FTimer = new QTimer(Application());
    FTimer->setInterval(19980);
    FTimer->stop();
    connect(FTimer, &QTimer::timeout, this,
            [this] { Application()->Guard([this] { TimerActualizar(FTimer); }); });
    // The form going away takes the controls with it: stop polling before that.
    connect(PluginEvents(), &TPluginEvents::unloading, this, [this] {
        if (FTimer)
            FTimer->stop();
        // FTimer is kept, because the destructor still has to delete it.
        FBarra = nullptr;
        FLblInfo = nullptr;
        FLblTiempo = nullptr;
        FLblItemActual = nullptr;
        FLblDesProc = nullptr;
        FDComCnction = nullptr;
    });
}

TEstTimer::~TEstTimer()
{
    delete FTimer.data();
}

// FLblDesProc is left out because that label is optional; ActEstado tests it separately.
bool TEstTimer::controlsAlive() const
{
    return FBarra && FLblInfo && FLblTiempo && FLblItemActual;
}

// A remote run needs its connection as well as the controls, a local one just the controls. Once
// stopped here, polling resumes with the next ActivarEstadistica.
void TEstTimer::TimerActualizar(QObject*)
{
    // The form that held the controls is gone (plug-in unloaded): nothing to show any more.
    if (!controlsAlive() || (!FBoLocal && !FDComCnction)) {
        if (FTimer)
            FTimer->stop();
        return;
    }
    ActEstado();
}

// Also called directly by ActivarEstadistica, without the checks of TimerActualizar, so it repeats
// them.
void TEstTimer::ActEstado()
{
    if (!controlsAlive())
        return;
    SClientDataSet* ds = nullptr;
    if (FBoLocal) {
        // InicEstadistica leaves this dataset empty; until it has a COD_EMPL field there is
        // nothing to show.
        ds = FKdsGnRgpro.get();
        if (!ds || !ds->findField(QStringLiteral("COD_EMPL")))
            return;
    } else {
        if (!FDComCnction)
            return;
        ds = FCdsGnRgpro.get();
        // Closed and opened again at each poll, so that the query runs anew with the current
        // company and session.
        ds->close();
        ds->setRemoteServer(FDComCnction.data());
        ds->setProviderName(QStringLiteral("DtsPGnRgpro"));
        crearParametros(*ds);
        ds->paramByName(QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(FCodEmpr);
        ds->paramByName(QStringLiteral("PIN_RMT_IPRO")).setAsInteger(FInSessionID);
        ds->open();
    }

    TField* codEmpl = ds->findField(QStringLiteral("COD_EMPL"));
    // A missing or zero COD_EMPL leaves the display as it was; a remote poll still pauses below.
    if (codEmpl && codEmpl->asFloat() != 0) {
        FLblInfo->setText(codEmpl->asString() + QLatin1Char(' ') +
                          ds->fieldByName(QStringLiteral("NOM_EMPL"))->asString().trimmed());
        // With a connection the end time comes from the server even in local mode, so it can be
        // compared with a start time taken there.
        const TDateTime fin =
            FDComCnction
                ? FDComCnction->appServer().call(QStringLiteral("BuscarFechaServidor")).toDate()
                : rtl::now();
        FLblTiempo->setText(gnLibre().TimeEllapsed(FDtHorInic, fin));

        const qint32 total = ds->fieldByName(QStringLiteral("NUM_RGPR"))->asInteger();
        // A total of zero in the row keeps the one given to InicEstadistica.
        if (total > 0 && total != FCantRegis) {
            FCantRegis = total;
            FBarra->setMaxValue(total);
        }
        if (FLblDesProc) {
            const QString des = ds->fieldByName(QStringLiteral("DES_RGPR"))->asString().trimmed();
            if (!des.isEmpty())
                FLblDesProc->setText(des);
        }
        const qint32 hechos = ds->fieldByName(QStringLiteral("NRO_REGI"))->asInteger();
        FBarra->setProgress(hechos);
        FLblItemActual->setText(QString::number(hechos) + QStringLiteral(" de ") +
                                QString::number(FCantRegis));

        // One colour step per refresh: red rises to yellow in the first half, then green falls.
        const double r = FBarra->maxValue() > 0
                             ? double(FBarra->progress()) / double(FBarra->maxValue())
                             : 0.0;
        // With 60 of 100 done r is 0.6, so green drops by one step; with 25 of 100 it is 0.25 and
        // red rises. Exactly one half still raises red.
        if (r > 0.5) {
            FColorVerde -= FPasosDeColor;
            if (FColorVerde < 0)
                FColorVerde = 0;
        } else {
            FColorRojo += FPasosDeColor;
            if (FColorRojo > 255)
                FColorRojo = 255;
        }
        // The clamps above keep both components within 0 to 255, the range QColor accepts.
        FBarra->setForeColor(QColor(int(std::trunc(FColorRojo)), int(std::trunc(FColorVerde)), 0));
        FBarra->repaint();
        Application()->ProcessMessages();
        FCodEmpl = codEmpl->asFloat();
    }

    if (!FBoLocal) {
        // The calling thread sleeps here, 1332 ms in all with the default of 666.
        QThread::msleep(gPauseMs);
        QThread::msleep(gPauseMs);
        gPausedMs += 2 * gPauseMs;
    }
}

void InicEstadistica(TGauge* pBarra, qint32 pInTotal, QLabel* pLblInfo, QLabel* pLblTiempo,
                     QLabel* pLblItemActual, QLabel* pLblDesProc, bool pBoLocal)
{
    if (!gEstTimer)
        gEstTimer = new TEstTimer;
    TEstTimer& t = *gEstTimer;
    t.FBoLocal = pBoLocal;
    if (pBoLocal) {
        // A new dataset drops the rows of an earlier run; the dataset of the other mode is not
        // touched.
        t.FKdsGnRgpro = std::make_unique<SClientDataSet>();
    } else {
        t.FCdsGnRgpro = std::make_unique<SClientDataSet>();
        t.FCdsGnRgpro->params().clear();
    }
    t.FCantRegis = pInTotal;
    t.FBarra = pBarra;
    t.FLblInfo = pLblInfo;
    t.FLblTiempo = pLblTiempo;
    t.FLblItemActual = pLblItemActual;
    // Without a label the one from an earlier call stays in use, if it still exists.
    if (pLblDesProc)
        t.FLblDesProc = pLblDesProc;

    pLblInfo->setText(QString());
    pLblTiempo->setText(QStringLiteral("0D:0H:0M:0S"));
    pLblItemActual->setText(QStringLiteral("0 de ") + QString::number(pInTotal));
    if (t.FLblDesProc)
        t.FLblDesProc->setText(QStringLiteral("Procesando..."));

    t.FCodEmpl = 0;
    pBarra->setMaxValue(pInTotal);
    pBarra->setProgress(0);
    t.FColorRojo = 0;
    t.FColorVerde = 255;
    pBarra->setForeColor(QColor(0, 255, 0));
    // Half the total is the number of refreshes a colour needs for its full range: a total of 100
    // gives 5.1, so 50 steps take red from 0 to 255.
    t.FPasosDeColor = 255.0 / (double(pInTotal) / 2.0);
}

void ActivarEstadistica(hostfw::SDCOMConnection* pDComCnction, qint16 pSmCodEmpr,
                        qint32 pInSessionID, TGauge* pBarra, QLabel* pLblInfo, QLabel* pLblTiempo,
                        QLabel* pLblItemActual, TDateTime pDtHorInic, QLabel* pLblDesProc)
{
    // Without an earlier InicEstadistica there is no monitor, and the call does nothing.
    if (!gEstTimer)
        return;
    TEstTimer& t = *gEstTimer;
    t.FDComCnction = pDComCnction;
    t.FCodEmpr = pSmCodEmpr;
    t.FInSessionID = pInSessionID;
    t.FBarra = pBarra;
    t.FLblInfo = pLblInfo;
    t.FLblTiempo = pLblTiempo;
    t.FLblItemActual = pLblItemActual;
    if (pLblDesProc) // kept when none is given
        t.FLblDesProc = pLblDesProc;
    t.FDtHorInic = pDtHorInic;
    // ActEstado handles pending events, so a timer still running from an earlier run could start a
    // second refresh inside this one.
    t.FTimer->stop();
    t.ActEstado();
    // A local run gets no timer: each further refresh needs a direct call.
    if (!t.FBoLocal)
        t.FTimer->start();
}
