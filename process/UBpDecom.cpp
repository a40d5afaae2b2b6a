#include "process/UBpDecom.h"

#include <algorithm>
#include <unordered_map>

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>

#include "gnlibre/UGnLibre.h"
#include "host/app/globals.h"
#include "host/app/tapplication.h"
#include "host/data/datasetmodel.h"
#include "host/data/sclientdataset.h"
#include "host/remote/sdcomconnection.h"
#include "host/report/reportsink.h"
#include "host/ui/dialogs.h"
#include "host/ui/tgauge.h"
#include "host/ui/tnudbqbe.h"
#include "host/ui/tnufecha.h"
#include "process/DBpDecom.h"
#include "process/ThLiquidador.h"
#include "process/UEstProc.h"
#include "rtl/convert.h"
#include "rtl/errors.h"
#include "rtl/formatdatetime.h"
#include "ui_FrmBpDecom.h"

using rtl::Variant;

namespace {

const QString kTituloTiempos = QStringLiteral("Control de Tiempos/Generación de Novedades");

// The grid's columns: the loan, the holder and his name, then the loan's columns in dataset
// order without the company, the request number and the audit columns.
QStringList columnasGrilla()
{
    return {QStringLiteral("RMT_PRES"), QStringLiteral("COD_EMPL"), QStringLiteral("DtfNmbEmpl"),
            QStringLiteral("NRO_CONT"), QStringLiteral("COD_TERC"), QStringLiteral("COD_PRES"),
            QStringLiteral("FEC_DESE"), QStringLiteral("FEC_DESC"), QStringLiteral("FEC_EXT1"),
            QStringLiteral("FEC_EXT2"), QStringLiteral("FEC_EXT3"), QStringLiteral("FEC_PROC"),
            QStringLiteral("FEC_CAPI"), QStringLiteral("MOD_PRES"), QStringLiteral("TIP_COMB"),
            QStringLiteral("VAL_PRES"), QStringLiteral("PLZ_PRES"), QStringLiteral("NUM_CUOT"),
            QStringLiteral("VAL_CUOT"), QStringLiteral("VAL_EXT1"), QStringLiteral("VAL_EXT2"),
            QStringLiteral("VAL_EXT3"), QStringLiteral("VAL_SEVI"), QStringLiteral("VAL_SINI"),
            QStringLiteral("VAL_OTRO"), QStringLiteral("CAP_PAGA"), QStringLiteral("INT_PAGA"),
            QStringLiteral("SEV_PAGA"), QStringLiteral("SIN_PAGA"), QStringLiteral("INM_PAGA"),
            QStringLiteral("OTR_PAGA"), QStringLiteral("CUO_PAGA"), QStringLiteral("PER_PAGO"),
            QStringLiteral("SAL_PRES"), QStringLiteral("SAL_CAPI"), QStringLiteral("EST_PRES"),
            QStringLiteral("TMV_DECI"), QStringLiteral("TQV_DECI"), QStringLiteral("TSV_DECI"),
            QStringLiteral("TAD_DECI"), QStringLiteral("RMT_RELI")};
}

QFont arial11(bool bold)
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(11);
    f.setBold(bold);
    return f;
}

using KeyFilter = bool (*)(QChar);

// Whether a key press types text into a line edit, as opposed to moving (Tab, arrows, Home,
// End), deleting (Backspace, Delete) or a shortcut (Ctrl+C, Alt+A): printable text without
// Ctrl, Alt or Meta, which is what the edit would insert.
bool typesText(const QKeyEvent& e)
{
    const QString text = e.text();
    if (text.isEmpty() ||
        (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

// Text that reached the edit by another way than typing (pasted, dropped) keeps only the
// characters its key filter keeps.
void keepFiltered(QLineEdit* edit, KeyFilter keep)
{
    const QString text = edit->text();
    QString kept;
    kept.reserve(text.size());
    int cursor = edit->cursorPosition();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isPrint() && keep(text[i]))
            kept += text[i];
        else if (i < edit->cursorPosition())
            --cursor;
    }
    if (kept.size() == text.size())
        return;
    edit->setText(kept);
    edit->setCursorPosition(cursor);
}

// Keys of a run's loans, for reading the same loans again: each run of consecutive keys as
// one condition while the statement stays well inside the selection language's 500 values;
// beyond that the key range, narrowed to the keys afterwards.
QString keyCondition(std::vector<qint32> keys)
{
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    QStringList terms;
    int values = 0;
    for (size_t i = 0; i < keys.size() && values <= 400;) {
        size_t j = i;
        while (j + 1 < keys.size() && keys[j + 1] == keys[j] + 1)
            ++j;
        if (i == j) {
            terms << QStringLiteral("RMT_PRES = %1").arg(keys[i]);
            values += 1;
        } else {
            terms << QStringLiteral("RMT_PRES BETWEEN %1 AND %2").arg(keys[i]).arg(keys[j]);
            values += 2;
        }
        i = j + 1;
    }
    if (values > 400)
        return QStringLiteral("AND RMT_PRES BETWEEN %1 AND %2").arg(keys.front()).arg(keys.back());
    return QStringLiteral("AND (") + terms.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

const QString kGuia = QStringLiteral("qrc:/CBpDecom/ayuda.html");

// Runs a control's handler the way the platform does: an exception goes to the application's
// exception display instead of up the event loop.
template <typename F>
void guarded(F&& fn)
{
    Application()->Guard(std::forward<F>(fn));
}

} // namespace

TFrmBpDecom::TFrmBpDecom(TDtmBpDecom* dtmBpDecom, TDtmGnLibre* dtmGnLibre, QWidget* parent)
    : TFrmFormaProcesos(parent), ui_(std::make_unique<Ui::FrmBpDecom>()), DtmBpDecom(dtmBpDecom),
      DtmGnLibre(dtmGnLibre)
{
    setObjectName(QStringLiteral("FrmBpDecom"));
    content_ = new QWidget(Panel2);
    content_->setObjectName(QStringLiteral("FrmBpDecomContenido"));
    ui_->setupUi(content_);
    setWindowTitle(content_->windowTitle());
    GroupBox1 = ui_->GroupBox1;
    EdtFecha = ui_->EdtFecha;
    NuFecha = ui_->NuFecha;
    GroupBox2 = ui_->GroupBox2;
    EdtValor = ui_->EdtValor;
    PgeProceso = ui_->PgeProceso;
    TabSheet1 = ui_->TabSheet1;
    Label1 = ui_->Label1;
    Label2 = ui_->Label2;
    DBGrid1 = ui_->DBGrid1;
    TbsProgreso = ui_->TbsProgreso;
    GroupBox3 = ui_->GroupBox3;
    Label5 = ui_->Label5;
    Label6 = ui_->Label6;
    LblNomEmpl = ui_->LblNomEmpl;
    LblEllapsed = ui_->LblEllapsed;
    LblItemActual = ui_->LblItemActual;
    GgePorProc = ui_->GgePorProc;
    BitBtnActualizar = ui_->BitBtnActualizar;
    BitBtnError = ui_->BitBtnError;

    Label5->setFont(arial11(true));
    Label6->setFont(arial11(true));
    GgePorProc->setFont(arial11(true));
    GgePorProc->setForeColor(QColor(0, 255, 0)); // lime
    GgePorProc->setMaxValue(0);
    GgePorProc->setProgress(0);
    EdtFecha->installEventFilter(this);
    EdtValor->installEventFilter(this);
    Panel2->installEventFilter(this);
    configurarHeredados();
    configurarGrilla();
    conectarEventos();
    ordenTabulacion();
    PgeProceso->setCurrentIndex(0);
}

TFrmBpDecom::~TFrmBpDecom() = default;

void TFrmBpDecom::configurarHeredados()
{
    // The button bar and its buttons as this form places them. The bar is wide enough for
    // help at 422 (90 wide) with the margin it has on the left of Accept in the base form.
    PnlOkCancel->setGeometry(109, 300, 522, 45);
    BitBtnError->setParent(PnlOkCancel);
    BitBtnError->setGeometry(290, 9, 90, 30);
    BitBtnError->setEnabled(false);
    BitBtnError->show();
    NUDBQbe1->setGeometry(190, NUDBQbe1->y(), 90, 30);
    NUDBQbe1->setProperty("Tag", 1);
    NUDBQbe1->setText(QStringLiteral("&Selección  "));
    NUDBQbe1->setSQLUpperCase(true);
    NUDBQbe1->setExcluirCampos({QStringLiteral("COD_EMPR"), QStringLiteral("ACT_USUA"),
                                QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA"),
                                QStringLiteral("RMT_SOLI")});
    BitBtnAcepta->setGeometry(91, BitBtnAcepta->y(), 90, 30);
    BitBtnAyuda->move(422, BitBtnAyuda->y());
    // Cancel at 105 would lie under Accept and the selection button, and closing the form
    // would leave the host's frame empty: the frame's own close ends the work instead.
    BitBtnCancela->move(105, BitBtnCancela->y());
    BitBtnCancela->hide();
    NotasNubiro->setTituloForma(QStringLiteral("Desembolso Complementario"));
    DCOMCnction->setServerGUID(gStServerGUID);
    DCOMCnction->setServerName(gStServerName);
    content_->setGeometry(0, 0, 722, 300);
    content_->lower();
    PnlOkCancel->raise();
}

void TFrmBpDecom::configurarGrilla()
{
    gridModel_ = new hostfw::DataSetModel(nullptr, this);
    gridModel_->setColumns(columnasGrilla());
    DBGrid1->setModel(gridModel_);
    QHeaderView* h = DBGrid1->horizontalHeader();
    QFont title = arial11(false);
    h->setFont(title);
    QPalette p = h->palette();
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::WindowText, Qt::black);
    h->setPalette(p);
    DBGrid1->verticalHeader()->setDefaultSectionSize(18);
    connect(gridModel_, &QAbstractItemModel::modelReset, this, &TFrmBpDecom::anchoColumnas);
    anchoColumnas();
}

void TFrmBpDecom::anchoColumnas()
{
    // The holder's name is 195 wide; every other column at least as wide as its title, which
    // costs the header's font only, no cell.
    QHeaderView* h = DBGrid1->horizontalHeader();
    for (int c = 0; c < gridModel_->columnCount(); ++c)
        h->resizeSection(c,
                         c == 2 ? 195 : std::max(h->defaultSectionSize(), h->sectionSizeHint(c)));
}

void TFrmBpDecom::ordenTabulacion()
{
    // The company, the date, the amount, the pages and their grid and button, then the bar
    // (Accept, selection, errors at 3, help). The picker is a flat button outside the order,
    // so Tab goes from the date to the amount.
    NuFecha->setFocusPolicy(Qt::NoFocus);
    const QWidget* const order[] = {cmbEmpresa,    EdtFecha,         EdtValor,     PgeProceso,
                                    DBGrid1,       BitBtnActualizar, BitBtnAcepta, NUDBQbe1,
                                    BitBtnCancela, BitBtnError,      BitBtnAyuda};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));
}

void TFrmBpDecom::conectarEventos()
{
    connect(NuFecha, &TNuFecha::datePicked, this,
            [this] { guarded([&] { NuFechaClick(NuFecha); }); });
    NUDBQbe1->setOnClick([this](QObject* s) { NUDBQbe1Click(s); });
    connect(BitBtnError, &QPushButton::clicked, this,
            [this] { guarded([&] { BitBtnErrorClick(BitBtnError); }); });
    connect(BitBtnActualizar, &QPushButton::clicked, this,
            [this] { guarded([&] { BitBtnActualizarClick(BitBtnActualizar); }); });
    connect(EdtFecha, &QLineEdit::textEdited, this,
            [this] { keepFiltered(EdtFecha, &EdtFechaKeyPress); });
    connect(EdtValor, &QLineEdit::textEdited, this,
            [this] { keepFiltered(EdtValor, &EdtValorKeyPress); });
}

qint16 TFrmBpDecom::codigoEmpresa16() const
{
    return static_cast<qint16>(Application()->Tag() & 0xFFFF);
}

void TFrmBpDecom::FormCreate(QObject* Sender)
{
    if (DtmBpDecom) {
        DtsFrm->setDataSet(DtmBpDecom->QryBpDecom);
        NUDBQbe1->setDataSet(DtmBpDecom->QryBpDecom);
        gridModel_->setDataSet(DtmBpDecom->QryBpDecom);
        DtmBpDecom->setRemoteServer(DCOMCnction);
        DtmBpDecom->setRecordCountLabel(Label2);
    }
    gStNombProg = QStringLiteral("NBpDecom");
    TFrmFormaProcesos::FormCreate(Sender);
    EdtFecha->setText(rtl::dateToStr(rtl::today()));
    if (DtmGnLibre) {
        DtmGnLibre->gStCodUsua = gStCodiUsua;
        DtmGnLibre->gStCodProg = gStNombProg;
        DtmGnLibre->gStTituloRpt = QStringLiteral("Reporte de Errores");
        DtmGnLibre->gStRptDefinicion = QString();
        TsAsignarRptPreview({DtmGnLibre.data()});
    }
}

void TFrmBpDecom::cmbEmpresaChange(QObject* Sender)
{
    TFrmFormaProcesos::cmbEmpresaChange(Sender);
    PgeProceso->setTabVisible(PgeProceso->indexOf(TbsProgreso), false);
}

bool TFrmBpDecom::statisticsTabVisible() const
{
    return PgeProceso->isTabVisible(PgeProceso->indexOf(TbsProgreso));
}

bool TFrmBpDecom::EdtFechaKeyPress(QChar Key)
{
    return Key == QLatin1Char('/') || (Key >= QLatin1Char('0') && Key <= QLatin1Char('9')) ||
           Key == QChar(8);
}

bool TFrmBpDecom::EdtValorKeyPress(QChar Key)
{
    return (Key >= QLatin1Char('0') && Key <= QLatin1Char('9')) || Key == QChar(8);
}

bool TFrmBpDecom::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == EdtFecha || watched == EdtValor)) {
        // Only keys that type characters reach the key-press handlers; navigation, deletion
        // and shortcuts pass as on the platform. A discarded key leaves the edit untouched.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (typesText(*key)) {
            const KeyFilter keep = watched == EdtFecha ? &EdtFechaKeyPress : &EdtValorKeyPress;
            const QString text = key->text();
            if (!std::all_of(text.begin(), text.end(), keep))
                return true;
        }
    }
    if (watched == Panel2 && event->type() == QEvent::Resize)
        ajustarAnclas();
    return TFrmFormaProcesos::eventFilter(watched, event);
}

void TFrmBpDecom::NuFechaClick(QObject*)
{
    EdtFecha->setText(NuFecha->dateText());
}

void TFrmBpDecom::ValidarFecha()
{
    try {
        rtl::strToDate(EdtFecha->text());
    } catch (const rtl::Exception&) {
        throw rtl::Exception(QStringLiteral("Fecha de proceso no valida..."));
    }
}

void TFrmBpDecom::ValidarValor()
{
    const QString text = EdtValor->text();
    if (text.isEmpty() || !(rtl::strToCurr(text) > rtl::Currency::fromInt(0)))
        throw rtl::Exception(QStringLiteral("Debe asignar un valor a desembolsar mayor a 0..."));
}

void TFrmBpDecom::NUDBQbe1Click(QObject*)
{
    ValidarFecha();
    ValidarValor();
}

void TFrmBpDecom::setRunControlsEnabled(bool on)
{
    BitBtnAcepta->setEnabled(on);
    NUDBQbe1->setEnabled(on);
    cmbEmpresa->setEnabled(on);
}

void TFrmBpDecom::esperarHilo(TThLiquidador& hilo)
{
    // Blocks for the next event instead of spinning: the worker posts one when it ends, so
    // the window, the monitor's timer and the worker's boxes stay live at no CPU cost.
    while (!hilo.Terminado())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    hilo.wait();
}

void TFrmBpDecom::BitBtnAceptaClick(QObject*)
{
    ValidarFecha();
    ValidarValor();
    if (hostfw::showDialog(hostfw::DialogKind::Confirmation, Application()->Title(),
                           QStringLiteral("¿Realmente desea procesar los registros?"),
                           {hostfw::DialogButton::Yes, hostfw::DialogButton::No}) !=
        hostfw::DialogButton::Yes)
        return;
    SClientDataSet* qry = DtmBpDecom ? DtmBpDecom->QryBpDecom : nullptr;
    if (!qry || qry->isEmpty())
        throw rtl::Exception(QStringLiteral("No ha seleccionado registros para procesar"));

    DtmGnLibre->InicLog();
    DtmGnLibre->LimpiarLogErrores(DCOMCnction, codigoEmpresa16(), gInSessionID, gStCodiUsua,
                                  gStNombProg);
    gDtHorInic = DCOMCnction->appServer().call(QStringLiteral("BuscarFechaServidor")).toDate();
    InicEstadistica(GgePorProc, qry->recordCount(), LblNomEmpl, LblEllapsed, LblItemActual, nullptr,
                    false);

    const Variant dataIn = Variant::arrayOf({Variant(Application()->Tag()), Variant(gInSessionID),
                                             Variant(qry->commandText()),
                                             Variant::fromDate(rtl::strToDate(EdtFecha->text())),
                                             Variant(rtl::strToCurr(EdtValor->text()))});

    // From here on the worker runs: the run's controls stay off until the handler returns,
    // and an unload asked for meanwhile waits for it.
    running_ = true;
    setRunControlsEnabled(false);
    struct EndOfRun {
        TFrmBpDecom* form;
        ~EndOfRun()
        {
            form->running_ = false;
            form->hiloActual_ = nullptr;
            form->unsetCursor();
            form->setRunControlsEnabled(true);
            if (form->deferredUnload_) {
                // Once this handler has returned, so that nothing runs on a freed form.
                QTimer::singleShot(0, Application(), std::move(form->deferredUnload_));
                form->deferredUnload_ = nullptr;
            } else if (form->closeWhenDone_) {
                form->closeWhenDone_ = false;
                QTimer::singleShot(0, Application(), [w = QPointer<QWidget>(form->window())] {
                    if (w)
                        w->close();
                });
            }
        }
    } endOfRun{this};
    // Busy while the run is waited on; the window stays live (statistics, "Actualizar").
    setCursor(Qt::BusyCursor);

    auto hilo = std::make_unique<TThLiquidador>(true);
    hilo->setDataIn(dataIn);
    hilo->setOnTerminado([] {
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::User));
    });
    hiloActual_ = hilo.get();
    hilo->start(QThread::HighPriority);

    PgeProceso->setTabVisible(PgeProceso->indexOf(TbsProgreso), true);
    Application()->ProcessMessages();
    PgeProceso->setCurrentWidget(TbsProgreso);
    hostfw::showDialog(hostfw::DialogKind::Information, kTituloTiempos,
                       QStringLiteral("Podrá consultar el estado del proceso en la pestaña \"") +
                           PgeProceso->tabText(PgeProceso->indexOf(TbsProgreso)) +
                           QStringLiteral("\".\rUna vez terminado el proceso se indicará la "
                                          "finalización del mismo."));
    esperarHilo(*hilo);
    if (deferredUnload_)
        return; // the window is going away: nobody is left to read the closing message
    unsetCursor();

    Variant progreso = Variant::arrayOf({Variant(Application()->Tag()), Variant(gInSessionID)});
    Variant salida = Variant::createArray(0, -1);
    Variant texto{QString()};
    try {
        DCOMCnction->appServer().call(QStringLiteral("Progreso"), progreso, salida, texto);
    } catch (const rtl::Exception& e) {
        // The server went away with the run: all that is known is the statistics tab's last
        // reading of the registry.
        PgeProceso->setTabVisible(PgeProceso->indexOf(TbsProgreso), false);
        const QString leido =
            GgePorProc->progress() > 0
                ? QStringLiteral("En la última lectura del registro se habían procesado %1 de %2 "
                                 "préstamos.")
                      .arg(GgePorProc->progress())
                      .arg(GgePorProc->maxValue())
                : QStringLiteral("No se llegó a leer el registro del proceso; consulte sus "
                                 "desembolsos cuando el servidor vuelva.");
        BitBtnError->setEnabled(false);
        throw rtl::Exception(QStringLiteral("Se perdió la conexión con el servidor de "
                                            "aplicaciones: ") +
                             e.message() + QLatin1Char('\r') + leido);
    }
    const int procesados = salida.at(2).toInt();

    PgeProceso->setTabVisible(PgeProceso->indexOf(TbsProgreso), false);
    const TDateTime fin =
        DCOMCnction->appServer().call(QStringLiteral("BuscarFechaServidor")).toDate();
    Application()->ProcessMessages();

    QString mensaje = QStringLiteral("Tiempo Total de Proceso: ") +
                      DtmGnLibre->TimeEllapsed(gDtHorInic, fin) + QLatin1Char('\r') +
                      QStringLiteral("Registros procesados: ") + QString::number(procesados) +
                      QStringLiteral(" de ") + QString::number(qry->recordCount()) +
                      QLatin1Char('\r');
    if (hilo->Resultado() != 0) {
        mensaje += QStringLiteral("Proceso Terminado con Errores. Ver Detalle.");
        hostfw::showDialog(hostfw::DialogKind::Error, kTituloTiempos, mensaje);
        BitBtnError->setEnabled(true);
    } else {
        mensaje += QStringLiteral("Proceso Terminado Exitosamente.");
        hostfw::showDialog(hostfw::DialogKind::Information,
                           QStringLiteral("Desembolsos Complementarios"), mensaje);
        BitBtnError->setEnabled(false);
    }
    if (!closeWhenDone_)
        releerPrestamos();
    Application()->ProcessMessages();
}

void TFrmBpDecom::releerPrestamos()
{
    SClientDataSet* qry = DtmBpDecom ? DtmBpDecom->QryBpDecom : nullptr;
    if (!qry || !qry->active() || qry->isEmpty() || !qry->remoteServer())
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    struct RestoreCursor {
        ~RestoreCursor() { QGuiApplication::restoreOverrideCursor(); }
    } restoreCursor;

    // The same loans by their keys, not the selection again: the run may have moved loans
    // out of its criteria (a balance, a date), and they are the ones to look at now.
    const int keyField = qry->fieldByName(QStringLiteral("RMT_PRES"))->index();
    const int n = qry->recordCount();
    std::vector<qint32> keys;
    keys.reserve(size_t(n));
    for (int r = 0; r < n; ++r)
        keys.push_back(qry->recordValue(r, keyField).toInt());
    const QString statement = QString::fromUtf8(TDtmBpDecom::kBaseStatement) + QLatin1Char('\n') +
                              keyCondition(keys);
    hostfw::DataPacket packet = qry->remoteServer()->fetch(qry->providerName(), statement,
                                                           qry->params());

    // In the order the grid showed them; a key read beyond the run's loans is left out.
    const int packetKey = packet.fieldIndex(QStringLiteral("RMT_PRES"));
    if (packetKey < 0)
        return;
    std::unordered_map<qint32, size_t> position;
    position.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        position.emplace(keys[i], i);
    std::vector<std::vector<Variant>> placed(keys.size());
    for (auto& row : packet.rows) {
        const auto it = position.find(row[size_t(packetKey)].toInt());
        if (it != position.end())
            placed[it->second] = std::move(row);
    }
    packet.rows.clear();
    for (auto& row : placed)
        if (!row.empty())
            packet.rows.push_back(std::move(row));

    const int current = DBGrid1->currentIndex().row();
    const int scrolled = DBGrid1->verticalScrollBar()->value();
    qry->setData(std::move(packet));
    if (current >= 0 && current < qry->recordCount())
        DBGrid1->setCurrentIndex(gridModel_->index(current, 0));
    DBGrid1->verticalScrollBar()->setValue(scrolled);
}

bool TFrmBpDecom::CloseQuery()
{
    if (!running_)
        return true;
    if (!closeWhenDone_)
        closeWhenDone_ =
            hostfw::showDialog(hostfw::DialogKind::Confirmation, Application()->Title(),
                               QStringLiteral("El desembolso sigue en proceso en el servidor; "
                                              "cerrar la ventana no lo detiene.\r"
                                              "¿Desea que la ventana se cierre cuando el "
                                              "proceso termine?"),
                               {hostfw::DialogButton::Yes, hostfw::DialogButton::No}) ==
            hostfw::DialogButton::Yes;
    return false;
}

void TFrmBpDecom::BitBtnAyudaClick(QObject*)
{
    if (!guia_) {
        // A window of its own, freed with the form.
        guia_ = new QTextBrowser(this);
        guia_->setWindowFlag(Qt::Window);
        guia_->setObjectName(QStringLiteral("FrmBpDecomAyuda"));
        guia_->setWindowTitle(QStringLiteral("Ayuda - Desembolsos Complementarios"));
        guia_->setSource(QUrl(kGuia));
        guia_->resize(660, 600);
    }
    guia_->show();
    guia_->raise();
    guia_->activateWindow();
}

void TFrmBpDecom::BitBtnErrorClick(QObject*)
{
    DtmGnLibre->gSmCodigoEmpresa = codigoEmpresa16();
    DtmGnLibre->GenerarRptError(gInSessionID, CdsEmpresa, false);
}

void TFrmBpDecom::BitBtnActualizarClick(QObject*)
{
    ActivarEstadistica(DCOMCnction, codigoEmpresa16(), gInSessionID, GgePorProc, LblNomEmpl,
                       LblEllapsed, LblItemActual, gDtHorInic, nullptr);
}

void TFrmBpDecom::deferUnload(std::function<void()> teardown)
{
    deferredUnload_ = std::move(teardown);
    hide();
    // The Accept handler is further down this thread's stack, waiting in its own loop; keep
    // handling events here until the worker has ended so that the run is not cut short.
    while (hiloActual_ && !hiloActual_->Terminado())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TFrmBpDecom::setErrorReportPdf(const QString& path)
{
    if (DtmGnLibre)
        DtmGnLibre->RptErrores->setSink(std::make_unique<report::PdfSink>(path));
}

void TFrmBpDecom::resizeEvent(QResizeEvent* event)
{
    TFrmFormaProcesos::resizeEvent(event);
    ajustarAnclas();
}

void TFrmBpDecom::ajustarAnclas()
{
    // Anchored left, top and right: the page control and its grid follow the form's width.
    if (!content_ || !content_->parentWidget())
        return;
    // Margins as designed at the form's width of 722: 28 right of the page control, 31 between
    // its width and the grid's.
    const int w = content_->parentWidget()->width();
    content_->resize(std::max(w, 722), content_->height());
    PgeProceso->resize(std::max(content_->width() - 20 - 28, 100), PgeProceso->height());
    DBGrid1->resize(std::max(PgeProceso->width() - 31, 50), DBGrid1->height());
}
