#pragma once

#include <memory>
#include <utility>

#include <QList>
#include <QPointer>
#include <QWidget>

#include "host/app/tapplication.h"
#include "host/data/sclientdataset.h"
#include "host/remote/sdcomconnection.h"
#include "host/ui/tdatasource.h"
#include "host/ui/tnnotas.h"
#include "host/ui/tnudbqbe.h"
#include "rtl/export.h"

class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace Ui {
class FrmFormaProcesos;
}

// The base of every process form (layout layouts/FrmFormaProcesos.ui): title strip with the
// title notes, the company selector and the logo; the client panel Panel2 (in the scroll box
// ScBFrm), where a derived form places its own controls at fixed positions, holding the
// button bar PnlOkCancel; the progress bar and the status panel.
//
// Creation runs in two steps because a constructor cannot call a derived class's handler:
// construct, then runFormCreate() (createProcessForm below does both). A derived form
// overrides FormCreate and cmbEmpresaChange and calls the base's from its own.
class CBP_EXPORT TFrmFormaProcesos : public QWidget {
    Q_OBJECT
public:
    explicit TFrmFormaProcesos(QWidget* parent = nullptr);
    ~TFrmFormaProcesos() override;

    // ---- Components ----
    hostfw::SDCOMConnection* DCOMCnction; // the form's connection to the application server
    TDataSource* DtsFrm;                  // data source of the form's grid
    SClientDataSet* CdsEmpresa;           // the user's companies (DtsPGnEmpre); current = selected
    TDataSource* DtsEmpresa;
    TNUDBQbe* NUDBQbe1;
    QFrame* PnlOkCancel;
    QPushButton* BitBtnAcepta;
    QPushButton* BitBtnAyuda;
    QPushButton* BitBtnCancela;
    QProgressBar* ProgressBar1;
    QLabel* PnlStatus;
    QFrame* GridPanel1;
    QFrame* PnlMenu;
    TNNotas* NotasNubiro;
    QFrame* PnlNubiro;
    QLabel* ImgNubiro;
    QFrame* PnlFrmPrncpal;
    QWidget* Panel2; // the client panel: children at fixed positions
    QScrollArea* ScBFrm;
    QComboBox* cmbEmpresa;
    QFrame* PnlRptPreview; // shown in place of the main panel while a report previews

    // ---- Handlers ----
    // Connects DCOMCnction to gStParSrv with the classic server identity, signs in with the
    // session, fills the session globals, loads the user's companies and selects the session's
    // company (Application Tag). A refused sign-in raises with the server's text.
    virtual void FormCreate(QObject* Sender);
    // The selected company becomes the current one: Application Tag, gStCodiEmpr, the company
    // dataset's current row and the form connection's sign-in; the form's dataset is closed,
    // its rows belonged to the previous company.
    virtual void cmbEmpresaChange(QObject* Sender);
    virtual void BitBtnAceptaClick(QObject* /*Sender*/) {}
    virtual void BitBtnAyudaClick(QObject* /*Sender*/) {}
    // Closes the form.
    virtual void BitBtnCancelaClick(QObject* Sender);
    // Whether the form may close now; asked by the host's frame (and by closing a form that
    // is a window of its own) before it closes. A form that cannot close yet says no and
    // closes its window itself later.
    virtual bool CloseQuery() { return true; }

    // Runs FormCreate once; its exception propagates.
    void runFormCreate();
    bool created() const { return created_; }

    // ---- Resizing in the host's frame ----
    void CambiarAltura(int height);            // new height, width kept
    void CambiarTamano(int width, int height); // new size

    // The reports of the listed components preview inside this form.
    void TsAsignarRptPreview(const QList<QObject*>& components);
    QWidget* rptPreviewContainer() const { return rptBody_; }
    void closeRptPreview();

    // Title shown in the notes (TituloForma of NotasNubiro).
    void setTituloForma(const QString& title);

    // The company of the selector's current item; -1 when none.
    int selectedCompany() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void signIn(int company);
    void loadCompanies(int company);
    void showCompany();
    void showStatus();

    std::unique_ptr<Ui::FrmFormaProcesos> ui_;
    QWidget* rptBody_ = nullptr;
    QList<QPointer<QObject>> previewComponents_;
    bool created_ = false;
};

namespace hostfw {

// The client address sent at sign-in: the first IPv4 address of an interface that is up and
// not a loopback, else 127.0.0.1.
CBP_EXPORT QString clientAddress();

// Constructs a form, runs its FormCreate and gives it to the application object. An exception
// of FormCreate frees the form and propagates.
template <typename Form, typename... Args>
Form* createProcessForm(Args&&... args)
{
    auto form = std::make_unique<Form>(std::forward<Args>(args)...);
    form->runFormCreate();
    Application()->InsertComponent(form.get());
    return form.release();
}

} // namespace hostfw
