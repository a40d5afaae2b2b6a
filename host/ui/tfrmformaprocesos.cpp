/*
 * Runs the shared life of a process form: connecting and signing in, choosing a company, closing,
 * and showing reports in place of the main panel. The constructor only wires widgets and datasets;
 * runFormCreate opens the connection, signs in and then fills the company selector. The sign-in
 * state lives in session globals and the application tag, so a company change here also affects
 * code outside the form. Report previews arrive as child widgets added to the preview body, which
 * an event filter notices in order to swap the panels.
 */
#include "host/ui/tfrmformaprocesos.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPrintPreviewWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "host/app/globals.h"
#include "host/report/previewcontainer.h"
#include "host/ui/rptpreview.h"
#include "rtl/errors.h"
#include "ui_FrmFormaProcesos.h"

namespace hostfw {

// Defined out of line, which anchors the interface's vtable and type info here; the dynamic_cast
// in TsAsignarRptPreview needs that type info.
IRptPreviewOwner::~IRptPreviewOwner() = default;

QWidget* rptPreviewContainer(const QObject* component)
{
    return report::previewContainerOf(component);
}

// Takes the first match in the order the system lists the interfaces, and falls back to loopback
// when the listing fails or nothing matches.
QString clientAddress()
{
    QString found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a && found.isEmpty(); a = a->ifa_next) {
            // An interface without an address has a null ifa_addr, so the pointer must be tested
            // before its family is read.
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
                continue;
            if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK))
                continue;
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                found = QString::fromLatin1(text);
        }
        // The list belongs to the caller after a successful getifaddrs; the text was copied into
        // found, so freeing here is fine.
        freeifaddrs(list);
    }
    return found.isEmpty() ? QStringLiteral("127.0.0.1") : found;
}

} // namespace hostfw

TFrmFormaProcesos::TFrmFormaProcesos(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::FrmFormaProcesos>())
{
    // Must come first: the layout and all the ui_ pointers copied below exist only after it.
    ui_->setupUi(this);
    setObjectName(QStringLiteral("FrmFormaProcesos"));
    // The host sizes the form in its frame: the scroll box, not a minimum size, keeps the
    // client panel reachable when the frame is small.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    // The scroll box is a container, not a stop of the Tab order.
    ui_->ScBFrm->setFocusPolicy(Qt::NoFocus);

    DCOMCnction = new hostfw::SDCOMConnection(this);
    DCOMCnction->setObjectName(QStringLiteral("DCOMCnction"));
    DtsFrm = new TDataSource(this);
    DtsFrm->setObjectName(QStringLiteral("DtsFrm"));
    CdsEmpresa = new SClientDataSet(this);
    CdsEmpresa->setObjectName(QStringLiteral("CdsEmpresa"));
    // The dataset is only configured here; it is opened by loadCompanies, once the connection is
    // signed in.
    CdsEmpresa->setProviderName(QStringLiteral("DtsPGnEmpre"));
    CdsEmpresa->setRemoteServer(DCOMCnction);
    DtsEmpresa = new TDataSource(this);
    DtsEmpresa->setObjectName(QStringLiteral("DtsEmpresa"));
    DtsEmpresa->setDataSet(CdsEmpresa);

    NUDBQbe1 = ui_->NUDBQbe1;
    PnlOkCancel = ui_->PnlOkCancel;
    BitBtnAcepta = ui_->BitBtnAcepta;
    BitBtnAyuda = ui_->BitBtnAyuda;
    BitBtnCancela = ui_->BitBtnCancela;
    ProgressBar1 = ui_->ProgressBar1;
    PnlStatus = ui_->PnlStatus;
    GridPanel1 = ui_->GridPanel1;
    PnlMenu = ui_->PnlMenu;
    NotasNubiro = ui_->NotasNubiro;
    PnlNubiro = ui_->PnlNubiro;
    ImgNubiro = ui_->ImgNubiro;
    PnlFrmPrncpal = ui_->PnlFrmPrncpal;
    Panel2 = ui_->Panel2;
    ScBFrm = ui_->ScBFrm;
    cmbEmpresa = ui_->cmbEmpresa;

    // The report preview takes the place of the main panel while it is open.
    PnlRptPreview = new QFrame(this);
    PnlRptPreview->setObjectName(QStringLiteral("PnlRptPreview"));
    auto* previewLayout = new QVBoxLayout(PnlRptPreview);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    bar->addWidget(new QLabel(QStringLiteral("Vista previa"), PnlRptPreview), 1);
    auto* closePreview = new QPushButton(QStringLiteral("Cerrar vista previa"), PnlRptPreview);
    closePreview->setObjectName(QStringLiteral("BtnCerrarPreview"));
    bar->addWidget(closePreview);
    previewLayout->addLayout(bar);
    rptBody_ = new QWidget(PnlRptPreview);
    rptBody_->setObjectName(QStringLiteral("PnlRptPreviewBody"));
    auto* bodyLayout = new QVBoxLayout(rptBody_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->addWidget(rptBody_, 1);
    // The cast relies on the form's top layout being vertical. The preview goes right after the
    // main panel, so it appears in the same place when the two swap visibility.
    static_cast<QVBoxLayout*>(layout())->insertWidget(layout()->indexOf(PnlFrmPrncpal) + 1,
                                                      PnlRptPreview, 1);
    PnlRptPreview->hide();
    // Installed after the body's layout was created, because eventFilter treats any added child as
    // a new preview and would hide the main panel.
    rptBody_->installEventFilter(this);
    connect(closePreview, &QPushButton::clicked, this, &TFrmFormaProcesos::closeRptPreview);

    // The lambdas call virtual handlers, so a derived form's override runs without a connection of
    // its own.
    connect(cmbEmpresa, &QComboBox::currentIndexChanged, this,
            [this] { Application()->Guard([this] { cmbEmpresaChange(cmbEmpresa); }); });
    connect(BitBtnAcepta, &QPushButton::clicked, this,
            [this] { Application()->Guard([this] { BitBtnAceptaClick(BitBtnAcepta); }); });
    connect(BitBtnAyuda, &QPushButton::clicked, this,
            [this] { Application()->Guard([this] { BitBtnAyudaClick(BitBtnAyuda); }); });
    connect(BitBtnCancela, &QPushButton::clicked, this,
            [this] { Application()->Guard([this] { BitBtnCancelaClick(BitBtnCancela); }); });
}

TFrmFormaProcesos::~TFrmFormaProcesos()
{
    // Components can outlive the form, so they must not keep a pointer to its preview body. Those
    // already destroyed read as null through QPointer and are skipped.
    for (const auto& c : previewComponents_)
        if (c)
            report::setPreviewContainerOf(c, nullptr);
    rptBody_->removeEventFilter(this);
    // Datasets first: a remote dataset must not outlive the connection it fetches through.
    CdsEmpresa->setRemoteServer(nullptr);
    // An exception leaving a destructor would terminate the program, so nothing may escape from
    // here.
    try {
        DCOMCnction->close();
    } catch (...) {
        // Ending the server instance is a courtesy; the server expires it anyway.
    }
}

void TFrmFormaProcesos::runFormCreate()
{
    if (created_)
        return;
    // The flag is set only after FormCreate returns: a failed creation can be tried again, and
    // signIn can tell the first sign-in from later ones.
    FormCreate(this);
    created_ = true;
}

void TFrmFormaProcesos::FormCreate(QObject*)
{
    // Starts from a closed connection, so the server settings below are in place before it opens,
    // also on a second try.
    DCOMCnction->close();
    DCOMCnction->setComputerName(gStParSrv);
    DCOMCnction->setServerGUID(gStServerGUID);
    DCOMCnction->setServerName(gStServerName);
    try {
        DCOMCnction->open();
        // Surrounding blanks are dropped; an empty or non-numeric parameter becomes company 0.
        // signIn stores the company the server answered with in the tag, so loadCompanies must
        // read the tag afterwards, not the parameter.
        signIn(gStParEmp.trimmed().toInt());
        loadCompanies(Application()->Tag());
    } catch (...) {
        // A failure while closing is swallowed so that the throw below still passes on the
        // original error.
        try {
            DCOMCnction->close();
        } catch (...) {
        }
        throw;
    }
    showStatus();
}

void TFrmFormaProcesos::signIn(int company)
{
    // During creation the start parameters supply user and password; later sign-ins reuse the
    // credentials stored by the last successful one.
    const bool first = gStCodiUsua.isEmpty() || !created_;
    const QString address = hostfw::clientAddress();
    rtl::Variant login = rtl::Variant::arrayOf({rtl::Variant(gStAliasCnx),
                                                rtl::Variant(first ? gStParUsu : gStCodiUsua),
                                                rtl::Variant(first ? gStParPas : gStPassUsua),
                                                rtl::Variant(gStTipoUsuario), rtl::Variant(company),
                                                rtl::Variant(gStNombProg), rtl::Variant(address),
                                                rtl::Variant(gStProtocolo),
                                                rtl::Variant(QStringLiteral("N"))});
    rtl::Variant output = rtl::Variant::createArray(0, -1);
    rtl::Variant errorText{QString()};
    const rtl::Variant result = DCOMCnction->appServer().call(QStringLiteral("ProgramLogin"), login,
                                                              output, errorText);
    // Any non-zero result is a refusal. The session globals are written only below the checks, so
    // a refused sign-in leaves them as they were.
    if (result.toInt() != 0) {
        const QString text = errorText.toStringOrEmpty();
        throw rtl::Exception(text.isEmpty() ? QStringLiteral("No se pudo iniciar la sesión")
                                            : text);
    }
    if (!output.isArray() || output.arraySize() < 6)
        throw rtl::Exception(QStringLiteral("Respuesta de inicio de sesión no válida"));
    // Positions count from the array's own low bound, which need not be 0. The highest one read
    // unconditionally is 5, hence the minimum of six elements.
    const int lo = output.arrayLowBound();
    const QString password = first ? gStParPas : gStPassUsua;
    gStCodiUsua = output.at(lo + 0).toStringOrEmpty().trimmed();
    gStPassUsua = password;
    gStTipoUsuario = output.at(lo + 5).toStringOrEmpty();
    gStDirIP = address;
    const int signedCompany = output.at(lo + 2).toInt();
    gStCodiEmpr = QString::number(signedCompany);
    // Element 6, when the server hands one out, is the run number of this session.
    if (output.arraySize() > 6)
        gInSessionID = output.at(lo + 6).toInt();
    Application()->setTag(signedCompany);
}

void TFrmFormaProcesos::loadCompanies(int company)
{
    CdsEmpresa->close();
    CdsEmpresa->open();
    {
        // Without the block, clearing and filling the box would emit index changes, and
        // cmbEmpresaChange would sign in to the first company added.
        const QSignalBlocker block(cmbEmpresa);
        cmbEmpresa->clear();
        for (CdsEmpresa->first(); !CdsEmpresa->eof(); CdsEmpresa->next()) {
            const int code = CdsEmpresa->fieldByName(QStringLiteral("COD_EMPR"))->asInteger();
            const QString name =
                CdsEmpresa->fieldByName(QStringLiteral("NOM_EMPR"))->asString().trimmed();
            // The code is kept as item data for findData and selectedCompany; the text is for
            // display, such as "3 - Name".
            cmbEmpresa->addItem(QStringLiteral("%1 - %2").arg(code).arg(name), code);
        }
        // When the company is not in the list, findData gives -1 and the box is left without a
        // selection.
        cmbEmpresa->setCurrentIndex(cmbEmpresa->findData(company));
    }
    CdsEmpresa->locate(QStringLiteral("COD_EMPR"), rtl::Variant(company));
    showCompany();
}

// Shows the logo of the dataset's current row, so callers locate the company first. No row, a null
// field or unreadable image bytes all leave the pixmap null and clear the label.
void TFrmFormaProcesos::showCompany()
{
    QPixmap logo;
    if (CdsEmpresa->active() && !CdsEmpresa->isEmpty()) {
        if (TField* f = CdsEmpresa->findField(QStringLiteral("BMP_REPO")); f && !f->isNull())
            logo.loadFromData(f->asBytes());
    }
    if (logo.isNull())
        ImgNubiro->clear();
    else
        ImgNubiro->setPixmap(logo.scaled(PnlNubiro->width(), GridPanel1->height() - 6,
                                         Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TFrmFormaProcesos::showStatus()
{
    // Reads the selector's text, so it must run after the selection is settled.
    PnlStatus->setText(QStringLiteral("Usuario: %1    Empresa: %2")
                           .arg(gStCodiUsua, cmbEmpresa->currentText()));
}

int TFrmFormaProcesos::selectedCompany() const
{
    const QVariant v = cmbEmpresa->currentData();
    return v.isValid() ? v.toInt() : -1;
}

void TFrmFormaProcesos::cmbEmpresaChange(QObject*)
{
    // Nothing selected gives -1, which leaves the session untouched.
    const int company = selectedCompany();
    if (company < 0)
        return;
    const int previous = Application()->Tag();
    if (company != previous) {
        try {
            // The form's provider calls answer for the signed-in company: sign in again.
            signIn(company);
        } catch (...) {
            // A refused sign-in signs the instance out: back to the company that worked.
            const std::exception_ptr error = std::current_exception();
            try {
                signIn(previous);
            } catch (...) {
                // The first error is the one the user must see.
            }
            // Puts the selector back without triggering this handler again.
            const QSignalBlocker block(cmbEmpresa);
            cmbEmpresa->setCurrentIndex(cmbEmpresa->findData(previous));
            std::rethrow_exception(error);
        }
        // Closed only after the new sign-in succeeded; a refused change keeps the open rows.
        if (TDataSet* ds = DtsFrm->dataSet())
            ds->close();
    }
    Application()->setTag(company);
    CdsEmpresa->locate(QStringLiteral("COD_EMPR"), rtl::Variant(company));
    showCompany();
    showStatus();
}

void TFrmFormaProcesos::BitBtnCancelaClick(QObject*)
{
    // Goes through closeEvent, so CloseQuery can still refuse.
    close();
}

void TFrmFormaProcesos::closeEvent(QCloseEvent* event)
{
    // CloseQuery's answer replaces this default only if the call returns normally.
    bool may = true;
    Application()->Guard([&] { may = CloseQuery(); });
    if (may)
        QWidget::closeEvent(event);
    else
        event->ignore();
}

void TFrmFormaProcesos::CambiarAltura(int height)
{
    resize(width(), std::max(0, height));
}

void TFrmFormaProcesos::CambiarTamano(int width, int height)
{
    resize(std::max(0, width), std::max(0, height));
}

void TFrmFormaProcesos::setTituloForma(const QString& title)
{
    NotasNubiro->setTituloForma(title);
}

void TFrmFormaProcesos::TsAsignarRptPreview(const QList<QObject*>& components)
{
    for (QObject* c : components) {
        if (!c)
            continue;
        // Registered for every component; those implementing the interface are also handed the
        // container directly.
        report::setPreviewContainerOf(c, rptBody_);
        previewComponents_.append(c);
        if (auto* owner = dynamic_cast<hostfw::IRptPreviewOwner*>(c))
            owner->setRptPreviewContainer(rptBody_);
    }
}

void TFrmFormaProcesos::closeRptPreview()
{
    // Deletion waits for the event loop, so a preview whose own code is still running is not
    // destroyed under it.
    for (QWidget* w : rptBody_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->deleteLater();
    PnlRptPreview->hide();
    PnlFrmPrncpal->show();
}

bool TFrmFormaProcesos::eventFilter(QObject* watched, QEvent* event)
{
    // Child events for widgets come from the QWidget constructor, when the derived part is not
    // built yet, so the new child is only compared by address.
    if (watched == rptBody_ && event->type() == QEvent::ChildAdded) {
        QObject* added = static_cast<QChildEvent*>(event)->child();
        // One preview at a time: a new one replaces the last.
        for (QWidget* w : rptBody_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w != added)
                w->deleteLater();
        PnlFrmPrncpal->hide();
        PnlRptPreview->show();
    }
    return QWidget::eventFilter(watched, event);
}
