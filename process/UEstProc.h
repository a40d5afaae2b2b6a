#pragma once

#include <memory>

#include <QObject>
#include <QPointer>

#include "rtl/datetime.h"

#include <QLabel>
#include <QTimer>
class SClientDataSet;
class TGauge;
namespace hostfw {
class SDCOMConnection;
}

// The progress monitor: reads the run's row of the process registry GN_RGPRO (provider
// DtsPGnRgpro) and shows it on the form's statistics tab. One process-wide instance, created
// by the first InicEstadistica. The controls and the connection are held weakly: once the
// form that owns them is gone the monitor does nothing and stops its timer.
class TEstTimer : public QObject {
    Q_OBJECT
public:
    TEstTimer();
    ~TEstTimer() override;

    QPointer<hostfw::SDCOMConnection> FDComCnction;
    QPointer<QTimer> FTimer;
    qint16 FCodEmpr = 0;
    qint32 FCantRegis = 0;
    qint32 FInSessionID = 0;
    QPointer<TGauge> FBarra;
    QPointer<QLabel> FLblDesProc;
    QPointer<QLabel> FLblInfo;
    QPointer<QLabel> FLblTiempo;
    QPointer<QLabel> FLblItemActual;
    std::unique_ptr<SClientDataSet> FCdsGnRgpro;
    std::unique_ptr<SClientDataSet> FKdsGnRgpro;
    TDateTime FDtHorInic = 0;
    double FCodEmpl = 0;
    double FColorRojo = 0;
    double FColorVerde = 255;
    double FPasosDeColor = 0;
    bool FBoLocal = false;

    void ActEstado();
    void TimerActualizar(QObject* Sender);

    // The length of the pause after a remote poll (twice); tests and benchmarks may shorten it.
    static int pauseMs();
    static void setPauseMs(int ms);
    // Time spent in those pauses since the start (benchmarks report it apart).
    static qint64 pausedMsTotal();

private:
    bool controlsAlive() const;
};

// The unit's instance (nullptr before the first run).
TEstTimer* EstTimer();

void InicEstadistica(TGauge* pBarra, qint32 pInTotal, QLabel* pLblInfo, QLabel* pLblTiempo,
                     QLabel* pLblItemActual, QLabel* pLblDesProc, bool pBoLocal);
void ActivarEstadistica(hostfw::SDCOMConnection* pDComCnction, qint16 pSmCodEmpr,
                        qint32 pInSessionID, TGauge* pBarra, QLabel* pLblInfo, QLabel* pLblTiempo,
                        QLabel* pLblItemActual, TDateTime pDtHorInic, QLabel* pLblDesProc);
