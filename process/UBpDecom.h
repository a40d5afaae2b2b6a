#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QTextBrowser>

#include "host/ui/tfrmformaprocesos.h"
#include "rtl/datetime.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class TDtmBpDecom;
class TDtmGnLibre;
class TGauge;
class TNuFecha;
class TThLiquidador;
namespace hostfw {
class DataSetModel;
}
namespace Ui {
class FrmBpDecom;
}

// The disbursement window (unit UBpDecom): loan selection, process date and amount, the run
// through the worker TThLiquidador, the statistics tab fed by the progress monitor and the
// error report. Derives from the host's process form, whose frame it configures.
class TFrmBpDecom : public TFrmFormaProcesos {
    Q_OBJECT
public:
    TFrmBpDecom(TDtmBpDecom* dtmBpDecom, TDtmGnLibre* dtmGnLibre, QWidget* parent = nullptr);
    ~TFrmBpDecom() override;

    // Own components (layouts/FrmBpDecom.ui).
    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* EdtFecha = nullptr;
    TNuFecha* NuFecha = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLineEdit* EdtValor = nullptr;
    QTabWidget* PgeProceso = nullptr;
    QWidget* TabSheet1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QTableView* DBGrid1 = nullptr;
    QWidget* TbsProgreso = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* LblNomEmpl = nullptr;
    QLabel* LblEllapsed = nullptr;
    QLabel* LblItemActual = nullptr;
    TGauge* GgePorProc = nullptr;
    QPushButton* BitBtnActualizar = nullptr;
    QPushButton* BitBtnError = nullptr;

    // The server's date-time at the start of the current run.
    TDateTime gDtHorInic = 0;

    // Handlers.
    void FormCreate(QObject* Sender) override;
    void cmbEmpresaChange(QObject* Sender) override;
    // Whether the key is kept (a discarded key never reaches the edit).
    static bool EdtFechaKeyPress(QChar Key);
    static bool EdtValorKeyPress(QChar Key);
    void NuFechaClick(QObject* Sender);
    void NUDBQbe1Click(QObject* Sender);
    void BitBtnAceptaClick(QObject* Sender) override;
    // Opens the window's guide (shipped inside the plug-in).
    void BitBtnAyudaClick(QObject* Sender) override;
    void BitBtnErrorClick(QObject* Sender);
    void BitBtnActualizarClick(QObject* Sender);
    void ValidarFecha();
    void ValidarValor();

    // The statistics tab shown or hidden (a page control's tab visibility).
    bool statisticsTabVisible() const;
    // During a run the window does not close: the user is told that the run goes on on the
    // server and may have the window close once it has ended.
    bool CloseQuery() override;
    // The guide's window once "Ayuda" has opened it.
    QTextBrowser* guideWindow() const { return guia_; }

    // ---- Run state, for the unload entry point and batch drivers ----
    bool runInProgress() const { return running_; }
    // Unloading during a run: waits (handling events) until the worker has ended, then
    // leaves the teardown to the Accept handler, which runs it once it has returned.
    void deferUnload(std::function<void()> teardown);
    // Batch runs and tests: the error report goes to this PDF file instead of the preview.
    Q_INVOKABLE void setErrorReportPdf(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void configurarHeredados();
    void configurarGrilla();
    void conectarEventos();
    void ajustarAnclas();
    void anchoColumnas();
    void ordenTabulacion();
    void setRunControlsEnabled(bool on);
    void esperarHilo(TThLiquidador& hilo);
    void releerPrestamos();
    qint16 codigoEmpresa16() const;

    std::unique_ptr<Ui::FrmBpDecom> ui_;
    QPointer<TDtmBpDecom> DtmBpDecom;
    QPointer<TDtmGnLibre> DtmGnLibre;
    hostfw::DataSetModel* gridModel_ = nullptr;
    QWidget* content_ = nullptr;
    bool running_ = false;
    TThLiquidador* hiloActual_ = nullptr; // the worker of the run in progress
    std::function<void()> deferredUnload_;
    bool closeWhenDone_ = false; // the user asked to close the window during the run
    QPointer<QTextBrowser> guia_;
};
