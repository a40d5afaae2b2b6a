// The disbursement form on a real server, without running a disbursement: the layout and the
// inherited frame as configured, every button whole, the key filters and navigation keys,
// the validations and their messages, the confirmation answered No, an empty selection, the
// company change, "Actualizar" before any run and the guide.
#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>

#include "form_fixture.h"
#include "host/data/sclientdataset.h"
#include "host/ui/tgauge.h"
#include "host/ui/tnnotas.h"
#include "host/ui/tnufecha.h"
#include "process/UEstProc.h"
#include "rtl/formatdatetime.h"

namespace {

using proctest::FormTest;

// Each visible button lies whole inside its parent, its parent inside its own and so on up
// to the window, apart from every visible sibling, and is wide enough for its caption.
void expectButtonsWhole(QWidget* window)
{
    // The search goes through all levels below the window. Buttons on a tab page that is not in
    // front count as hidden and are skipped, so the caller has to bring each page forward and call
    // again.
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (!b->isVisible())
            continue;
        SCOPED_TRACE(b->objectName().toStdString() + " \"" + b->text().toStdString() + "\"");
        // geometry() is given in the parent's coordinates, and so is the parent's rect(), so the
        // two can be compared directly. Going up level by level also catches a button that fits
        // its panel while the panel itself is cut. The window ends the walk and is compared with
        // nothing.
        for (QWidget* w = b; w != window; w = w->parentWidget()) {
            QWidget* panel = w->parentWidget();
            EXPECT_TRUE(panel->rect().contains(w->geometry()))
                << w->objectName().toStdString() << " is cut by "
                << panel->objectName().toStdString();
        }
        // children() also returns objects that are not widgets, such as layouts, for which the
        // cast gives null. Hidden siblings cover nothing, and a child that is a window of its own
        // has screen coordinates that cannot be compared with the button's.
        for (QObject* o : b->parentWidget()->children()) {
            auto* sibling = qobject_cast<QWidget*>(o);
            if (!sibling || sibling == b || !sibling->isVisible() || sibling->isWindow())
                continue;
            // Rectangles that merely touch do not intersect: one covering x 0 to 9 and the next
            // starting at x 10 pass.
            EXPECT_FALSE(sibling->geometry().intersects(b->geometry()))
                << "overlaps " << sibling->objectName().toStdString();
        }
        // Limited to push buttons with text, because icon buttons and the small buttons Qt adds by
        // itself have no caption to fit.
        if (qobject_cast<QPushButton*>(b) && !b->text().isEmpty()) {
            EXPECT_LE(b->sizeHint().width(), b->width()) << "the caption does not fit";
        }
    }
}

TEST_F(FormTest, CaptionsPositionsAndTheInheritedFrame)
{
    TFrmBpDecom& f = *form;
    EXPECT_EQ(QStringLiteral("GESTION ADMON. REC. HUMANOS - Bienestar de Personal - "
                             "Desembolsos Complementarios"),
              f.windowTitle());
    struct Geo {
        QWidget* w;
        QRect r;
        const char* caption;
    };
    // Positions are relative to each widget's own parent, so the small coordinates of an edit are
    // counted from its group box. A null caption means there is none to compare.
    const Geo geos[] = {
        {f.GroupBox1, {20, 3, 136, 47}, "Fecha de Proceso"},
        {f.EdtFecha, {8, 16, 94, 22}, nullptr},
        {f.NuFecha, {104, 16, 22, 23}, nullptr},
        {f.GroupBox2, {211, 3, 142, 47}, "Valor a Desembolsar"},
        {f.EdtValor, {9, 16, 121, 22}, nullptr},
        {f.GroupBox3, {23, 22, 620, 94}, nullptr},
        {f.GgePorProc, {17, 67, 586, 14}, nullptr},
        {f.BitBtnActualizar, {286, 139, 94, 29}, "Actualizar"},
        {f.BitBtnError, {290, 9, 90, 30}, "Errores"},
        {f.PnlOkCancel, {109, 300, 522, 45}, nullptr}, // wide enough for help at 422
    };
    for (const Geo& g : geos) {
        SCOPED_TRACE(g.w->objectName().toStdString());
        EXPECT_EQ(g.r, g.w->geometry());
        // The cast chooses how the caption is read: text() for a push button, title() for a group
        // box. Other widgets are checked for their geometry alone.
        if (auto* b = qobject_cast<QPushButton*>(g.w); b && g.caption) {
            EXPECT_EQ(QString::fromUtf8(g.caption), b->text());
        }
        if (auto* gb = qobject_cast<QGroupBox*>(g.w); gb && g.caption) {
            EXPECT_EQ(QString::fromUtf8(g.caption), gb->title());
        }
    }
    // Position and height are checked without the width, which follows the window and has its own
    // test at two widths.
    EXPECT_EQ(QPoint(20, 56), f.PgeProceso->pos());
    EXPECT_EQ(233, f.PgeProceso->height());
    EXPECT_EQ(10, f.EdtFecha->maxLength());
    EXPECT_EQ(f.PnlOkCancel, f.BitBtnError->parentWidget());
    EXPECT_FALSE(f.BitBtnError->isEnabled());
    EXPECT_EQ(QStringLiteral("Proceso"), f.PgeProceso->tabText(0));
    EXPECT_EQ(QStringLiteral("Estadísticas del Proceso"), f.PgeProceso->tabText(1));
    EXPECT_EQ(0, f.PgeProceso->currentIndex());
    EXPECT_EQ(QStringLiteral("Último Empleado Liquidado:"), f.Label5->text());
    EXPECT_EQ(QStringLiteral("Tiempo Transcurrido:"), f.Label6->text());
    EXPECT_EQ(11, f.Label5->font().pixelSize());
    EXPECT_TRUE(f.Label6->font().bold());
    EXPECT_EQ(QStringLiteral("Último Empleado"), f.LblNomEmpl->text());
    EXPECT_EQ(QStringLiteral("LblEllapsed"), f.LblEllapsed->text());
    EXPECT_EQ(QStringLiteral("0 de 0"), f.LblItemActual->text());
    // QRect::right() is left + width - 1, so 1 is added to get the edge itself. 603 is also the
    // sum of the gauge's left and width, 17 + 586.
    EXPECT_EQ(603, f.LblItemActual->geometry().right() + 1);
    EXPECT_TRUE(f.LblItemActual->alignment() & Qt::AlignRight);
    EXPECT_EQ(QStringLiteral("Número de Registros:"), f.Label1->text());
    EXPECT_EQ(QStringLiteral("0"), f.Label2->text());
    EXPECT_EQ(0, f.GgePorProc->maxValue());

    // Inherited components as this form configures them.
    EXPECT_EQ(QStringLiteral("&Selección  "), f.NUDBQbe1->text());
    EXPECT_EQ(QRect(190, 9, 90, 30), f.NUDBQbe1->geometry());
    // A property that does not exist would read as 0, so 1 also proves that it was set.
    EXPECT_EQ(1, f.NUDBQbe1->property("Tag").toInt());
    EXPECT_TRUE(f.NUDBQbe1->sqlUpperCase());
    EXPECT_EQ((QStringList{"COD_EMPR", "ACT_USUA", "ACT_HORA", "ACT_ESTA", "RMT_SOLI"}),
              f.NUDBQbe1->excluirCampos());
    EXPECT_EQ(91, f.BitBtnAcepta->x());
    EXPECT_EQ(QSize(90, 30), f.BitBtnAcepta->size());
    EXPECT_EQ(422, f.BitBtnAyuda->x());
    // Accept covers x 91 to 180 and the selection button starts at 190, so a visible Cancel at 105
    // would overlap Accept.
    EXPECT_EQ(105, f.BitBtnCancela->x());
    EXPECT_TRUE(f.BitBtnCancela->isHidden()) << "it would lie under Accept and the selection";
    EXPECT_EQ(QStringLiteral("Desembolso Complementario"), f.NotasNubiro->tituloForma());
    // The form's data source and the selection button must share one data set; otherwise a
    // selection would open rows that the form does not show.
    EXPECT_EQ(dtm->QryBpDecom, f.DtsFrm->dataSet());
    EXPECT_EQ(dtm->QryBpDecom, f.NUDBQbe1->dataSet());

    // FormCreate: program code, today's date, the library module's settings.
    EXPECT_EQ(QStringLiteral("NBpDecom"), gStNombProg);
    EXPECT_EQ(rtl::dateToStr(rtl::today()), f.EdtFecha->text());
    EXPECT_EQ(gStCodiUsua, gnlibre->gStCodUsua);
    EXPECT_EQ(QStringLiteral("NBpDecom"), gnlibre->gStCodProg);
    EXPECT_EQ(QStringLiteral("Reporte de Errores"), gnlibre->gStTituloRpt);
    EXPECT_TRUE(gnlibre->gStRptDefinicion.isEmpty());
}

TEST_F(FormTest, EveryVisibleButtonIsWholeAtEveryWidthAndOnEveryPage)
{
    TFrmBpDecom& f = *form;
    // Taken before the first resize, since the last check needs it to work out how much the window
    // grew.
    const int designed = f.width();
    for (const int width : {designed, 1600}) {
        f.resize(width, 900);
        QApplication::processEvents();
        SCOPED_TRACE(width);
        for (QWidget* page : {f.TabSheet1, f.TbsProgreso}) {
            // Widgets on a page behind are not visible and the helper skips them, so each page is
            // brought to the front and the pending layout is run before checking.
            f.PgeProceso->setCurrentWidget(page);
            QApplication::processEvents();
            SCOPED_TRACE(page->objectName().toStdString());
            expectButtonsWhole(&f);
        }
        // Anchored left, top and right: the margins on the right stay as designed.
        EXPECT_EQ(f.Panel2->width() - 28, f.PgeProceso->geometry().right() + 1);
        // The grid keeps a fixed 31 pixels less than the page control at both widths: 674 - 31 =
        // 643 as designed.
        EXPECT_EQ(f.PgeProceso->width() - 31, f.DBGrid1->width());
    }
    // The window is still 1600 wide here. Taking its growth off the page control must give back
    // the designed 674; a control of fixed width would come out smaller. With its left at 20 it
    // ends at 694, 28 short of a Panel2 that is 722 wide.
    EXPECT_EQ(674, f.PgeProceso->width() - (1600 - designed)) << "grew with the window";
}

TEST_F(FormTest, GridShowsItsFortyOneColumnsInOrder)
{
    // The selection button refuses to work without a valid date and an amount above 0. The date
    // was filled in when the form was created, so the amount is all that is missing.
    form->EdtValor->setText(QStringLiteral("5000"));
    select();
    ASSERT_GT(dtm->QryBpDecom->recordCount(), 0);
    EXPECT_EQ(QString::number(dtm->QryBpDecom->recordCount()), form->Label2->text());
    QAbstractItemModel* m = form->DBGrid1->model();
    // The data set has 46 fields, and five fewer reach the grid. The loop below looks for the ones
    // left out: COD_EMPR, RMT_SOLI and those starting with ACT_.
    ASSERT_EQ(41, m->columnCount());
    EXPECT_EQ(QStringLiteral("Consecutivo Préstamo"), m->headerData(0, Qt::Horizontal).toString());
    EXPECT_EQ(QStringLiteral("Identificación"), m->headerData(1, Qt::Horizontal).toString());
    EXPECT_EQ(QStringLiteral("Nombre"), m->headerData(2, Qt::Horizontal).toString());
    EXPECT_EQ(QStringLiteral("Contrato"), m->headerData(3, Qt::Horizontal).toString());
    EXPECT_EQ(QStringLiteral("Secuencial Reliquidación"),
              m->headerData(40, Qt::Horizontal).toString());
    for (int c = 0; c < 41; ++c) {
        // Fields such as ACT_USUA have their own name as label, so a column that should be hidden
        // would show up here under its raw name.
        const QString h = m->headerData(c, Qt::Horizontal).toString();
        EXPECT_FALSE(h.startsWith(QStringLiteral("ACT_")) || h == u"COD_EMPR" || h == u"RMT_SOLI")
            << c;
    }
    QHeaderView* h = form->DBGrid1->horizontalHeader();
    EXPECT_EQ(195, h->sectionSize(2));
    EXPECT_EQ(11, h->font().pixelSize());
    // Every title readable: as wide as the title needs, and whole in its tooltip.
    for (int c = 0; c < 41; ++c) {
        // The hint is the width that the header needs for its text, so a section narrower than
        // that would cut the title.
        EXPECT_GE(h->sectionSize(c), h->sectionSizeHint(c)) << c;
        EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(),
                  m->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString());
    }
    // Only the rows on screen asked for names.
    QApplication::processEvents();
    EXPECT_GT(dtm->nameLookups(), 0);
    // All the active loans are in the data set, but the name is calculated when a cell is painted,
    // so the count follows the height of the grid and not the number of records.
    EXPECT_LT(dtm->nameLookups(), 20);
}

TEST_F(FormTest, KeyFiltersOfDateAndAmount)
{
    // The form starts with today's date in this field, and the typed text must stand alone for the
    // comparison.
    form->EdtFecha->clear();
    form->EdtFecha->setFocus();
    // Digits and slashes stay and the rest is dropped, which leaves the 10 characters the field
    // can hold. The filter looks at single characters, so a day that does not exist, like 31/02,
    // can be typed; it is refused later, when a button is pressed.
    QTest::keyClicks(form->EdtFecha, QStringLiteral("3a1/-0 2.x/2024"));
    EXPECT_EQ(QStringLiteral("31/02/2024"), form->EdtFecha->text());
    QTest::keyClick(form->EdtFecha, Qt::Key_Backspace);
    EXPECT_EQ(QStringLiteral("31/02/202"), form->EdtFecha->text());
    // The amount takes digits alone. Point, comma, minus and e vanish and the digits close up: 1,
    // 500, 5 and 9 become 150059, so decimals typed after a comma turn into whole digits.
    QTest::keyClicks(form->EdtValor, QStringLiteral("1.500,5-e9"));
    EXPECT_EQ(QStringLiteral("150059"), form->EdtValor->text());
    struct Key {
        char16_t c;
        bool fecha, valor;
    };
    for (const Key& k :
         {Key{u'/', true, false}, Key{u'5', true, true}, Key{u'\b', true, true},
          Key{u'.', false, false}, Key{u'a', false, false}, Key{u'\r', false, false}}) {
        // The filters can be called without a form and return whether the character is accepted.
        // Backspace has to pass, or it would stop deleting; Enter, '\r', is refused by both.
        EXPECT_EQ(k.fecha, TFrmBpDecom::EdtFechaKeyPress(QChar(k.c))) << int(k.c);
        EXPECT_EQ(k.valor, TFrmBpDecom::EdtValorKeyPress(QChar(k.c))) << int(k.c);
    }
}

// Keys as a clerk presses them: navigation, deletion and the editing shortcuts work in both
// fields; Ctrl+V pastes only what the field takes.
TEST_F(FormTest, NavigationAndEditingKeysInDateAndAmount)
{
    // QApplication::focusWidget() reports a widget only while a window of the program is active,
    // so the focus checks below would fail without this wait.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    struct Case {
        const char* name;
        // A pointer to member names the field without a form at hand; the loop applies it to the
        // form of this case.
        QLineEdit* TFrmBpDecom::*field;
        const char* start;
        int cursor;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool selectAll;        // the whole text selected before the key
        const char* clipboard; // before the key
        const char* text;      // after the key
        int cursorAfter;
        // Where the focus must be after the key; null means that it stays in the edit.
        QWidget* TFrmBpDecom::*focus;
    };
    using F = TFrmBpDecom;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // For the paste into the amount, "1.500,00 $" is reduced to 150000 and goes in after the 7,
    // giving 7150000 with the cursor at 7. In the date "15-03/2024" loses its dash but keeps the
    // slash, which leaves 9 characters and the cursor at 9.
    const Case cases[] = {
        {"Tab", &F::EdtFecha, "15/03/2024", 2, Qt::Key_Tab, none, false, nullptr, "15/03/2024", 2,
         reinterpret_cast<QWidget * F::*>(&F::EdtValor)},
        {"Shift+Tab", &F::EdtValor, "700", 1, Qt::Key_Backtab, Qt::ShiftModifier, false, nullptr,
         "700", 1, reinterpret_cast<QWidget * F::*>(&F::EdtFecha)},
        {"Left", &F::EdtFecha, "15/03/2024", 5, Qt::Key_Left, none, false, nullptr, "15/03/2024", 4,
         nullptr},
        {"Right", &F::EdtValor, "700", 1, Qt::Key_Right, none, false, nullptr, "700", 2, nullptr},
        {"Home", &F::EdtFecha, "15/03/2024", 5, Qt::Key_Home, none, false, nullptr, "15/03/2024", 0,
         nullptr},
        {"End", &F::EdtValor, "700", 0, Qt::Key_End, none, false, nullptr, "700", 3, nullptr},
        {"Delete", &F::EdtFecha, "15/03/2024", 0, Qt::Key_Delete, none, false, nullptr, "5/03/2024",
         0, nullptr},
        {"Backspace", &F::EdtValor, "700", 3, Qt::Key_Backspace, none, false, nullptr, "70", 2,
         nullptr},
        {"Ctrl+X of all", &F::EdtValor, "700", 3, Qt::Key_X, Qt::ControlModifier, true, nullptr, "",
         0, nullptr},
        {"Ctrl+V kept characters", &F::EdtValor, "7", 1, Qt::Key_V, Qt::ControlModifier, false,
         "1.500,00 $", "7150000", 7, nullptr},
        {"Ctrl+V of a date", &F::EdtFecha, "", 0, Qt::Key_V, Qt::ControlModifier, false,
         "15-03/2024", "1503/2024", 9, nullptr},
        {"Letter discarded", &F::EdtFecha, "15/03/2024", 2, Qt::Key_A, none, false, nullptr,
         "15/03/2024", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLineEdit* edit = (*form).*(c.field);
        edit->setFocus();
        edit->setText(QString::fromUtf8(c.start));
        // Has to come after setText, which moves the cursor to the end of the new text.
        edit->setCursorPosition(c.cursor);
        // Selecting comes after placing the cursor, because setCursorPosition would clear the
        // selection.
        if (c.selectAll)
            edit->selectAll();
        // Set just before the key, since the clipboard is shared and an earlier case may have cut
        // or pasted other text.
        if (c.clipboard)
            QApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
        QTest::keyClick(edit, c.key, c.mods);
        EXPECT_EQ(QString::fromUtf8(c.text), edit->text());
        EXPECT_EQ(c.cursorAfter, edit->cursorPosition());
        QWidget* expectedFocus = c.focus ? (*form).*(c.focus) : edit;
        EXPECT_EQ(expectedFocus, QApplication::focusWidget());
    }
    // Ctrl+A then Ctrl+C: everything copied, nothing changed.
    form->EdtFecha->setFocus();
    form->EdtFecha->setText(QStringLiteral("15/03/2024"));
    QTest::keyClick(form->EdtFecha, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->EdtFecha, Qt::Key_C, Qt::ControlModifier);
    // The last paste case left "15-03/2024" on the clipboard, so this text can be there just
    // because the copy worked.
    EXPECT_EQ(QStringLiteral("15/03/2024"), QApplication::clipboard()->text());
    EXPECT_EQ(QStringLiteral("15/03/2024"), form->EdtFecha->text());
}

TEST_F(FormTest, TabFollowsTheListedOrder)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    form->EdtValor->setText(QStringLiteral("5000"));
    // Tab passes over disabled widgets, and this button starts disabled.
    form->BitBtnError->setEnabled(true); // as after a run with errors
    form->cmbEmpresa->setFocus();
    // The list ends with the company box where the focus began, so the nine presses also prove
    // that the order closes into a ring.
    const QWidget* expected[] = {form->EdtFecha,    form->EdtValor,     form->PgeProceso,
                                 form->DBGrid1,     form->BitBtnAcepta, form->NUDBQbe1,
                                 form->BitBtnError, form->BitBtnAyuda,  form->cmbEmpresa};
    for (const QWidget* w : expected) {
        // The key goes to whatever has the focus now, so each press goes on from the place the
        // last one reached.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* got = QApplication::focusWidget();
        EXPECT_TRUE(got == w || w->isAncestorOf(got)) // the page control's tab bar
            << w->objectName().toStdString() << " / " << got->objectName().toStdString();
    }
}

TEST_F(FormTest, DateAndAmountAreCheckedBeforeAnyQuestion)
{
    struct Case {
        const char* fecha;
        const char* valor;
        const char* message;
    };
    // Each row has one bad value and a good one beside it, so exactly one message can be expected.
    // 31/02 and month 13 have the right shape but are no dates; "000" is not empty but is still
    // zero.
    const Case cases[] = {
        {"31/02/2024", "1000", "Fecha de proceso no valida..."},
        {"", "1000", "Fecha de proceso no valida..."},
        {"15/13/2024", "1000", "Fecha de proceso no valida..."},
        {"15/03/2024", "", "Debe asignar un valor a desembolsar mayor a 0..."},
        {"15/03/2024", "0", "Debe asignar un valor a desembolsar mayor a 0..."},
        {"15/03/2024", "000", "Debe asignar un valor a desembolsar mayor a 0..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fecha) + " / " + c.valor);
        dialogs->clear();
        form->EdtFecha->setText(QString::fromLatin1(c.fecha));
        form->EdtValor->setText(QString::fromLatin1(c.valor));
        form->BitBtnAcepta->click();
        // A single box means that the check came before the confirmation, which would have added a
        // record of its own.
        ASSERT_EQ(1, dialogs->records().size());
        EXPECT_EQ(hostfw::DialogKind::Error, dialogs->records()[0].kind);
        EXPECT_EQ(QString::fromUtf8(c.message), dialogs->records()[0].text);
        // The selection button checks the same before it asks for criteria.
        dialogs->clear();
        select();
        ASSERT_EQ(1, dialogs->records().size());
        EXPECT_EQ(QString::fromUtf8(c.message), dialogs->records()[0].text);
        // The refusal came before the data set was opened. As it stays closed from row to row,
        // this holds for each of them.
        EXPECT_FALSE(dtm->QryBpDecom->active());
    }
}

TEST_F(FormTest, NoToTheConfirmationStartsNothing)
{
    form->EdtValor->setText(QStringLiteral("5000"));
    select();
    ASSERT_TRUE(dtm->QryBpDecom->active());
    dialogs->clear();
    // The answer must be in place before the click, because the box is asked and answered while
    // the click is being handled.
    dialogs->script(hostfw::DialogButton::No);
    form->BitBtnAcepta->click();
    ASSERT_EQ(1, dialogs->records().size());
    const auto r = dialogs->records()[0];
    EXPECT_EQ(hostfw::DialogKind::Confirmation, r.kind);
    EXPECT_EQ(QStringLiteral("¿Realmente desea procesar los registros?"), r.text);
    EXPECT_EQ((std::vector<hostfw::DialogButton>{hostfw::DialogButton::Yes,
                                                 hostfw::DialogButton::No}),
              r.buttons);
    EXPECT_EQ(nullptr, EstTimer()) << "the monitor was not prepared";
    // Still on the first page: answering No must not move the user to the statistics.
    EXPECT_EQ(0, form->PgeProceso->currentIndex());
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
    EXPECT_DOUBLE_EQ(0, form->gDtHorInic) << "no server time was read: nothing started";
}

TEST_F(FormTest, AcceptWithoutSelection)
{
    form->EdtValor->setText(QStringLiteral("5000"));
    // The confirmation is asked before the selection is checked, so it needs a Yes to get to the
    // refusal. That makes the question the first text and the refusal the second.
    dialogs->script(hostfw::DialogButton::Yes);
    form->BitBtnAcepta->click();
    const QStringList t = texts();
    ASSERT_EQ(2, t.size());
    EXPECT_EQ(QStringLiteral("No ha seleccionado registros para procesar"), t[1]);
    EXPECT_EQ(nullptr, EstTimer());
}

TEST_F(FormTest, EmptySelectionIsRefusedToo)
{
    form->EdtValor->setText(QStringLiteral("5000"));
    // A loan number below -1 matches no row, which gives a selection that was made but is empty.
    hostfw::Criterion none;
    none.column = QStringLiteral("RMT_PRES");
    none.kind = protocol::loans::ColumnKind::Integer;
    none.op = hostfw::CriterionOp::Less;
    none.values = {rtl::Variant(-1)};
    select({none});
    // Here the data set is open with no rows, unlike the case above, where no selection was made.
    // Both must end in the same message.
    ASSERT_TRUE(dtm->QryBpDecom->active());
    ASSERT_TRUE(dtm->QryBpDecom->isEmpty());
    // Drops whatever the selection recorded, so the two boxes counted below come from Accept
    // alone.
    dialogs->clear();
    dialogs->script(hostfw::DialogButton::Yes);
    form->BitBtnAcepta->click();
    ASSERT_EQ(2, texts().size());
    EXPECT_EQ(QStringLiteral("No ha seleccionado registros para procesar"), texts()[1]);
}

TEST_F(FormTest, CompanyChangeHidesTheStatisticsTab)
{
    ASSERT_TRUE(form->statisticsTabVisible());
    ASSERT_GE(form->cmbEmpresa->count(), 2);
    // A combo box signals a change only when the index really differs, so the test moves to
    // another entry; this is why at least two companies are needed.
    form->cmbEmpresa->setCurrentIndex(form->cmbEmpresa->currentIndex() == 0 ? 1 : 0);
    EXPECT_FALSE(form->statisticsTabVisible());
    EXPECT_TRUE(texts().isEmpty()) << texts().join(u'|').toStdString();
}

TEST_F(FormTest, ActualizarBeforeAnyRunDoesNothing)
{
    ASSERT_EQ(nullptr, EstTimer());
    form->BitBtnActualizar->click();
    EXPECT_EQ(nullptr, EstTimer());
    // The label keeps the text it was designed with, which shows that no figures were written to
    // it.
    EXPECT_EQ(QStringLiteral("Último Empleado"), form->LblNomEmpl->text());
    EXPECT_TRUE(texts().isEmpty());
}

TEST_F(FormTest, DatePickerFillsTheDate)
{
    form->NuFecha->pick(QDate(2024, 3, 15));
    EXPECT_EQ(QStringLiteral("15/03/2024"), form->EdtFecha->text());
}

TEST_F(FormTest, HelpOpensTheGuideOfTheWindow)
{
    form->BitBtnAyuda->click();
    QTextBrowser* guide = form->guideWindow();
    ASSERT_NE(nullptr, guide);
    EXPECT_TRUE(guide->isVisible());
    EXPECT_TRUE(guide->isWindow());
    EXPECT_EQ(QStringLiteral("Ayuda - Desembolsos Complementarios"), guide->windowTitle());
    // Plain text leaves the markup out, so a phrase is found even where the guide formats part of
    // it.
    const QString text = guide->toPlainText();
    // What each field takes, what each button does, the statistics and the error report.
    for (const char* part :
         {"Fecha de Proceso", "dd/mm/aaaa", "Valor a Desembolsar", "número entero", "Aceptar",
          "Selección", "Errores", "Actualizar", "Estadísticas del Proceso",
          "último empleado liquidado", "tiempo transcurrido", "Cómo leer el reporte de errores",
          "Fecha de proceso no valida...", "Debe asignar un valor a desembolsar mayor a 0...",
          "No ha seleccionado registros para procesar", "Ctrl+V"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part;
    // A second press shows the same window again.
    guide->close();
    // Closing must hide the guide without destroying it: the pointer taken at the first press is
    // compared and used again after the second.
    form->BitBtnAyuda->click();
    EXPECT_EQ(guide, form->guideWindow());
    EXPECT_TRUE(guide->isVisible());
}

} // namespace
