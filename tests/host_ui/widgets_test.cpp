// The host framework's controls on the offscreen platform: the gauge's percentage and
// painting, the date picker's calendar and OnClick, the criteria dialog's typed editors, and
// the base form's components, resizing and in-form report preview.
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QPrintPreviewWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "gnlibre/UGnLibre.h"
#include "host/app/tapplication.h"
#include "host/report/previewcontainer.h"
#include "host/report/report.h"
#include "host/ui/dialogs.h"
#include "host/ui/qbedialog.h"
#include "host/ui/rptpreview.h"
#include "host/ui/tfrmformaprocesos.h"
#include "host/ui/tgauge.h"
#include "host/ui/tnufecha.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "rtl/formatsettings.h"

using namespace hostfw;

namespace {

// Installs a scripted dialogs service for one test.
struct Scripted {
    // installDialogs hands back the service it replaces, and the guard keeps it alive so that the
    // destructor can put it back, also when an ASSERT leaves the test early.
    Scripted() : previous(installDialogs(std::make_unique<ScriptedDialogs>())) {}
    ~Scripted() { installDialogs(std::move(previous)); }
    // The cast holds as long as the service installed by the constructor is still the current one,
    // so a test must not install another while the guard lives.
    ScriptedDialogs& d() { return static_cast<ScriptedDialogs&>(dialogs()); }
    std::unique_ptr<Dialogs> previous;
};

// Each row gets a gauge of its own, so no range or progress carries over from the row before.
TEST(Gauge, PercentDoneRoundsDownAndStaysInRange)
{
    // An empty range gives 0 instead of a division by zero. Fractions are cut: 2 of 3 is 66 and
    // 349 of 350 is 99, so 100 appears only when the work is done. Progress outside the range is
    // held to 0 or 100, and a minimum counts as the start: 15 in 10 to 20 is 50. In the last row,
    // multiplying the progress by 100 in 64 bits would overflow.
    const struct {
        qint64 min, max, progress;
        int percent;
    } rows[] = {
        {0, 0, 0, 0},
        {0, 100, 0, 0},
        {0, 100, 42, 42},
        {0, 3, 1, 33},
        {0, 3, 2, 66},
        {0, 7, 7, 100},
        {0, 10, 15, 100},
        {0, 10, -5, 0},
        {10, 20, 15, 50},
        {0, 350, 349, 99},
        {0, Q_INT64_C(9000000000000000000), Q_INT64_C(4500000000000000000), 50},
    };
    for (const auto& r : rows) {
        TGauge g;
        g.setMaxValue(r.max);
        g.setMinValue(r.min);
        g.setProgress(r.progress);
        EXPECT_EQ(r.percent, g.percentDone()) << r.min << ' ' << r.max << ' ' << r.progress;
        EXPECT_EQ(QString::number(r.percent) + u'%', g.text());
    }
}

TEST(Gauge, PaintsTheDonePartInTheForeColour)
{
    TGauge g;
    g.resize(200, 14);
    g.setForeColor(Qt::green);
    g.setBackColor(Qt::white);
    g.setShowText(false);
    g.setMaxValue(4);
    g.setProgress(1);
    const QImage img = g.grab().toImage();
    // One of four steps on a bar 200 pixels wide fills about 50, so x = 20 lies in the done part
    // and x = 150 in the rest. Row 7 is the middle of the 14 pixel height.
    EXPECT_EQ(QColor(Qt::green).rgb(), img.pixelColor(20, 7).rgb());
    EXPECT_EQ(QColor(Qt::white).rgb(), img.pixelColor(150, 7).rgb());
    g.setProgress(4);
    EXPECT_EQ(QColor(Qt::green).rgb(), g.grab().toImage().pixelColor(190, 7).rgb());
    // The percentage is drawn over the bar.
    g.setShowText(true);
    // With no progress the bar is all background, so a dark pixel around the middle can come only
    // from the text.
    g.setProgress(0);
    const QImage withText = g.grab().toImage();
    bool dark = false;
    // The scan covers the 40 middle columns and stops at the first pixel darker than 100 on the
    // lightness scale of 0 to 255. It asks only that some text is there, as the exact glyphs
    // depend on the font.
    for (int x = 80; x < 120 && !dark; ++x)
        for (int y = 2; y < 12 && !dark; ++y)
            dark = withText.pixelColor(x, y).lightness() < 100;
    EXPECT_TRUE(dark);
}

TEST(NuFecha, PickingADayRunsOnClickWithTheDateAsText)
{
    TNuFecha button;
    button.show();
    QString seen;
    int calls = 0;
    // The handler reads the date through its sender, which shows that the new date is already
    // stored when OnClick runs.
    button.setOnClick([&](QObject* sender) {
        EXPECT_EQ(&button, sender);
        seen = static_cast<TNuFecha*>(sender)->dateText();
        ++calls;
    });
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(button.calendarVisible());
    button.calendar()->setSelectedDate(QDate(2024, 2, 29));
    // The key goes to the calendar's inner view, found by Qt's object name for it, because that
    // view and not the calendar around it handles Return and Escape.
    QTest::keyClick(button.calendar()
                        ->findChild<QWidget*>(QStringLiteral("qt_calendar_calendarview")),
                    Qt::Key_Return);
    EXPECT_FALSE(button.calendarVisible());
    // Exactly one call: moving the selection and then confirming it must not report the day twice.
    EXPECT_EQ(1, calls);
    EXPECT_EQ(QStringLiteral("29/02/2024"), seen);
    EXPECT_EQ(QDate(2024, 2, 29), button.date());

    // Escape closes the calendar without OnClick; the date stays.
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(button.calendarVisible());
    // The calendar opens again on the date picked before, so Escape has a date to leave unchanged.
    EXPECT_EQ(QDate(2024, 2, 29), button.calendar()->selectedDate());
    QTest::keyClick(button.calendar()
                        ->findChild<QWidget*>(QStringLiteral("qt_calendar_calendarview")),
                    Qt::Key_Escape);
    EXPECT_FALSE(button.calendarVisible());
    EXPECT_EQ(1, calls);

    // The text follows the platform's short date format.
    const rtl::FormatSettings saved = rtl::formatSettings();
    // These settings are shared by the whole process. The checks on them are EXPECTs, which do not
    // leave the test, so the line that restores the saved copy is reached even after a failure.
    rtl::formatSettings().shortDateFormat = QStringLiteral("yyyy-mm-dd");
    rtl::formatSettings().dateSeparator = u'-';
    EXPECT_EQ(QStringLiteral("2024-02-29"), button.dateText());
    rtl::formatSettings() = saved;
}

// The handler's exception must not leave pick: it has to be caught on the way and end as one error
// box with the exception's own text.
TEST(NuFecha, AnExceptionInOnClickReachesTheApplicationDisplay)
{
    Scripted s;
    TNuFecha button;
    button.setOnClick([](QObject*) { throw rtl::EConvertError(QStringLiteral("Fecha mala...")); });
    button.pick(QDate(2024, 1, 2));
    ASSERT_EQ(1u, s.d().records().size());
    EXPECT_EQ(DialogKind::Error, s.d().records()[0].kind);
    EXPECT_EQ(QStringLiteral("Fecha mala..."), s.d().records()[0].text);
}

// The last value of a field limits the length of its text. Only NRO_CONT sets one, 12, which the
// editor test expects as the line edit's maximum; the other kinds carry 0.
std::vector<QbeField> loanFields()
{
    return {{QStringLiteral("COD_PRES"), QStringLiteral("Código Prestamo"), ColumnKind::SmallInt,
             0},
            {QStringLiteral("RMT_PRES"), QStringLiteral("Consecutivo Préstamo"),
             ColumnKind::Integer, 0},
            {QStringLiteral("VAL_PRES"), QStringLiteral("Valor Prestamo"), ColumnKind::Float, 0},
            {QStringLiteral("FEC_DESE"), QStringLiteral("Fecha Desembolso"), ColumnKind::Date, 0},
            {QStringLiteral("NRO_CONT"), QStringLiteral("Contrato"), ColumnKind::Text, 12}};
}

// One row goes through all the fields and operators. The editor is fetched again after each
// change, since its type and number depend on both.
TEST(QbeDialog, EditorsFollowTheFieldAndTheOperator)
{
    QbeDialog dlg(loanFields());
    QbeRow* row = dlg.addRow();
    ASSERT_NE(nullptr, row);
    // Numbers: a checked line edit; LIKE is not offered.
    ASSERT_TRUE(row->setField(QStringLiteral("COD_PRES")));
    // An operator that the field's kind does not offer is refused with false and is missing from
    // the box, which holds 12 entries here against 14 for text.
    EXPECT_FALSE(row->setOperator(CriterionOp::Like));
    EXPECT_EQ(12, row->operatorBox()->count());
    auto* e = qobject_cast<QLineEdit*>(row->editor(0));
    ASSERT_NE(nullptr, e);
    // The keys arrive one at a time and the validator drops each one that is not a digit, so the
    // three 1s remain and no SQL can be typed into a number.
    QTest::keyClicks(e, QStringLiteral("1 OR 1=1"));
    EXPECT_EQ(QStringLiteral("111"), e->text()); // the validator keeps digits only
    // Text: LIKE offered, length limited by the field.
    ASSERT_TRUE(row->setField(QStringLiteral("NRO_CONT")));
    EXPECT_EQ(14, row->operatorBox()->count());
    ASSERT_TRUE(row->setOperator(CriterionOp::Like));
    e = qobject_cast<QLineEdit*>(row->editor(0));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(12, e->maxLength());
    // Dates: a date editor; two of them for BETWEEN; none for IS NULL.
    ASSERT_TRUE(row->setField(QStringLiteral("FEC_DESE")));
    ASSERT_TRUE(row->setOperator(CriterionOp::Between));
    EXPECT_EQ(2, row->editorCount());
    EXPECT_NE(nullptr, qobject_cast<QDateEdit*>(row->editor(0)));
    EXPECT_NE(nullptr, qobject_cast<QDateEdit*>(row->editor(1)));
    ASSERT_TRUE(row->setOperator(CriterionOp::IsNull));
    EXPECT_EQ(0, row->editorCount());
    // Lists: one line edit, values separated by ";".
    ASSERT_TRUE(row->setOperator(CriterionOp::In));
    e = qobject_cast<QLineEdit*>(row->editor(0));
    ASSERT_NE(nullptr, e);
    QTest::keyClicks(e, QStringLiteral("01/02/2024; 4/3/2024;"));
    // The separator at the end adds no empty third value, the blank after the first one is
    // trimmed, and 4/3/2024 is padded to 04/03/2024.
    const Criterion c = row->criterion();
    ASSERT_EQ(2u, c.values.size());
    EXPECT_EQ(QStringLiteral("FEC_DESE IN ('01/02/2024', '04/03/2024')"),
              protocol::selection::renderCriterion(c));
}

TEST(QbeDialog, AcceptRefusesBadValuesAndSaysWhy)
{
    Scripted s;
    QbeDialog dlg(loanFields());
    QbeRow* row = dlg.addRow();
    row->setField(QStringLiteral("VAL_PRES"));
    dlg.accept(); // empty number
    // Rejected is also the result of a dialog that was never closed, so it is the recorded message
    // that shows accept ran and refused.
    EXPECT_EQ(QDialog::Rejected, dlg.result());
    ASSERT_EQ(1u, s.d().records().size());
    EXPECT_EQ(QStringLiteral("Falta el valor de Valor Prestamo"), s.d().records()[0].text);
    // The number is typed with a decimal comma and rendered with a point: "1500,75" becomes
    // 1500.75. No operator was set, so the row uses its initial one, equality.
    QTest::keyClicks(qobject_cast<QLineEdit*>(row->editor(0)), QStringLiteral("1500,75"));
    dlg.accept();
    EXPECT_EQ(QDialog::Accepted, dlg.result());
    const auto criteria = dlg.criteria();
    ASSERT_EQ(1u, criteria.size());
    EXPECT_EQ(QStringLiteral("VAL_PRES = 1500.75"),
              protocol::selection::renderCriterion(criteria[0]));
    // The remove button drops its row.
    QTest::mouseClick(row->removeButton(), Qt::LeftButton);
    EXPECT_EQ(0, dlg.rowCount());
    EXPECT_TRUE(dlg.criteria().empty());
}

TEST(BaseForm, HasEveryComponentFromItsLayout)
{
    TFrmFormaProcesos form;
    // The lookup goes by object name and not by member, so a component that exists but was left
    // unnamed or without a parent inside the form fails here.
    for (const char* name :
         {"NUDBQbe1", "PnlOkCancel", "BitBtnAcepta", "BitBtnAyuda", "BitBtnCancela", "ProgressBar1",
          "PnlStatus", "GridPanel1", "PnlMenu", "NotasNubiro", "PnlNubiro", "ImgNubiro",
          "PnlFrmPrncpal", "Panel2", "ScBFrm", "cmbEmpresa", "DCOMCnction", "DtsFrm", "CdsEmpresa"})
        EXPECT_NE(nullptr, form.findChild<QObject*>(QString::fromLatin1(name))) << name;
    // These parents form one chain: the buttons sit in PnlOkCancel, that in Panel2, and Panel2 is
    // what the scroll box scrolls.
    EXPECT_EQ(form.PnlOkCancel, form.BitBtnAcepta->parentWidget());
    EXPECT_EQ(form.PnlOkCancel, form.NUDBQbe1->parentWidget());
    EXPECT_EQ(form.Panel2, form.PnlOkCancel->parentWidget());
    EXPECT_EQ(form.Panel2, form.ScBFrm->widget());
    EXPECT_EQ(QStringLiteral("DtsPGnEmpre"), form.CdsEmpresa->providerName());
    EXPECT_EQ(form.DCOMCnction, form.CdsEmpresa->remoteServer());
    form.setTituloForma(QStringLiteral("Desembolso Complementario"));
    EXPECT_EQ(QStringLiteral("Desembolso Complementario"), form.NotasNubiro->tituloForma());
    form.show();
    QTest::qWait(10);
    // The picture is written only on request through the environment, so a normal run leaves no
    // file behind.
    if (qEnvironmentVariableIsSet("CBP_SAVE_SCREENSHOTS"))
        form.grab().save(QStringLiteral(CBP_BINARY_DIR "/frmformaprocesos.png"));
}

TEST(BaseForm, ResizesInTheHostFrame)
{
    TFrmFormaProcesos form;
    form.show();
    form.CambiarTamano(800, 600);
    EXPECT_EQ(QSize(800, 600), form.size());
    // Only the height changes; the width of 800 from the call before has to stay.
    form.CambiarAltura(500);
    EXPECT_EQ(QSize(800, 500), form.size());
    // Smaller than the client panel: the scroll box scrolls instead of cutting controls off.
    form.CambiarTamano(400, 300);
    EXPECT_EQ(QSize(400, 300), form.size());
    // Layouts and scroll bars settle through posted events, so the event loop has to run before
    // they are read.
    QTest::qWait(10);
    EXPECT_TRUE(form.ScBFrm->horizontalScrollBar()->isVisible() ||
                form.ScBFrm->horizontalScrollBar()->maximum() > 0);
    // The panel keeps its 722 pixels in a form 400 wide, which is why there is something to
    // scroll.
    EXPECT_GE(form.Panel2->width(), 722);
}

TEST(BaseForm, CancelClosesTheForm)
{
    TFrmFormaProcesos form;
    form.show();
    ASSERT_TRUE(form.isVisible());
    QTest::mouseClick(form.BitBtnCancela, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
}

// Implements the preview interface and keeps the container it is told about. A plain QObject has
// no such setter, so the test looks up its container through rptPreviewContainer.
class PreviewOwner : public QObject, public IRptPreviewOwner {
public:
    void setRptPreviewContainer(QWidget* c) override { container = c; }
    QWidget* container = nullptr;
};

// The owners are made outside the inner block so that they outlive the form, which lets the last
// check ask for a container after the form is gone.
TEST(BaseForm, ReportsOfTheListedComponentsPreviewInsideTheForm)
{
    auto owner = std::make_unique<PreviewOwner>();
    auto plain = std::make_unique<QObject>();
    {
        TFrmFormaProcesos form;
        form.show();
        form.TsAsignarRptPreview({owner.get(), plain.get()});
        EXPECT_EQ(form.rptPreviewContainer(), owner->container);
        EXPECT_EQ(form.rptPreviewContainer(), rptPreviewContainer(plain.get()));
        // The form was not in the list, so it has no entry even though the container is its own.
        EXPECT_EQ(nullptr, rptPreviewContainer(&form));

        // A preview delivered into the container takes the place of the main panel.
        auto* first = new QPrintPreviewWidget(form.rptPreviewContainer());
        form.rptPreviewContainer()->layout()->addWidget(first);
        EXPECT_TRUE(form.PnlRptPreview->isVisible());
        EXPECT_FALSE(form.PnlFrmPrncpal->isVisible());
        // QPointer turns null when its object is destroyed, which makes the removal of the first
        // preview visible without touching freed memory.
        QPointer<QPrintPreviewWidget> old = first;
        new QPrintPreviewWidget(form.rptPreviewContainer());
        // An object given to deleteLater dies only when its event is delivered, and no event loop
        // runs here, so those events are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(old.isNull()); // one preview at a time
        form.closeRptPreview();
        EXPECT_FALSE(form.PnlRptPreview->isVisible());
        EXPECT_TRUE(form.PnlFrmPrncpal->isVisible());
    }
    // The freed form leaves no container behind.
    EXPECT_EQ(nullptr, rptPreviewContainer(plain.get()));
}

// The module is declared before the report and the form, so it is destroyed after both of them and
// the owner pointer they were given stays valid.
TEST(BaseForm, AReportOfAListedComponentShowsItsPagesInTheForm)
{
    QObject module;
    report::Report rpt;
    rpt.setPreviewOwner(&module);
    TFrmFormaProcesos form;
    form.show();
    form.TsAsignarRptPreview({&module});
    rpt.showReport(); // no sink of its own: the preview of its owner
    EXPECT_TRUE(form.PnlRptPreview->isVisible());
    EXPECT_EQ(1, form.rptPreviewContainer()->findChildren<QPrintPreviewWidget*>().size());
    rpt.showReport();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Showing the report again replaces the preview, so the count stays at one once the deferred
    // deletions have run.
    EXPECT_EQ(1, form.rptPreviewContainer()->findChildren<QPrintPreviewWidget*>().size());

    // The library module's error report belongs to the module, so listing it is enough.
    TDtmGnLibre dtm;
    EXPECT_EQ(&dtm, dtm.RptErrores->previewOwner());
    form.TsAsignarRptPreview({&dtm});
    EXPECT_EQ(form.rptPreviewContainer(), report::previewContainerOf(&dtm));
}

// Guard runs the callable and passes what it throws to the application's display. An rtl exception
// and a standard one show their own text, while a thrown int carries none and gets the fixed one.
TEST(Application, ShowsExceptionsThroughTheDialogsService)
{
    Scripted s;
    Application()->setTitle(QStringLiteral("Host"));
    Application()->Guard([] { throw rtl::Exception(QStringLiteral("Algo falló")); });
    Application()->Guard([] { throw std::runtime_error("plain"); });
    Application()->Guard([] { throw 5; });
    const auto r = s.d().records();
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ(QStringLiteral("Host"), r[0].title);
    EXPECT_EQ(QStringLiteral("Algo falló"), r[0].text);
    EXPECT_EQ(DialogKind::Error, r[0].kind);
    EXPECT_EQ(QStringLiteral("plain"), r[1].text);
    EXPECT_EQ(QStringLiteral("Error desconocido"), r[2].text);
    // OnException replaces the display.
    QString seen;
    Application()->setOnException([&](std::exception_ptr e) {
        seen = TApplication::ExceptionMessage(e);
    });
    Application()->Guard([] { throw rtl::Exception(QStringLiteral("otra")); });
    EXPECT_EQ(QStringLiteral("otra"), seen);
    // The count is read from the service again, because r is a copy taken before the handler was
    // set. It stays at three, so the handler ran instead of the box.
    EXPECT_EQ(3u, s.d().records().size());
    // The handler captures a local by reference and the application outlives the test, so it must
    // be removed before that local goes.
    Application()->setOnException(nullptr);
    Application()->setTitle(QString());
}

} // namespace
