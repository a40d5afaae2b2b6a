// The disbursement form on a real server, without running a disbursement: the layout and the
// inherited frame as configured, the key filters, the validations and their messages, the
// confirmation answered No, an empty selection, the company change and "Actualizar" before
// any run.
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "form_fixture.h"
#include "host/data/sclientdataset.h"
#include "host/ui/tgauge.h"
#include "host/ui/tnnotas.h"
#include "host/ui/tnufecha.h"
#include "process/UEstProc.h"
#include "rtl/formatdatetime.h"

namespace {

using proctest::FormTest;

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
        {f.PnlOkCancel, {109, 300, 464, 45}, nullptr},
    };
    for (const Geo& g : geos) {
        SCOPED_TRACE(g.w->objectName().toStdString());
        EXPECT_EQ(g.r, g.w->geometry());
        if (auto* b = qobject_cast<QPushButton*>(g.w); b && g.caption) {
            EXPECT_EQ(QString::fromUtf8(g.caption), b->text());
        }
        if (auto* gb = qobject_cast<QGroupBox*>(g.w); gb && g.caption) {
            EXPECT_EQ(QString::fromUtf8(g.caption), gb->title());
        }
    }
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
    EXPECT_EQ(603, f.LblItemActual->geometry().right() + 1);
    EXPECT_TRUE(f.LblItemActual->alignment() & Qt::AlignRight);
    EXPECT_EQ(QStringLiteral("Número de Registros:"), f.Label1->text());
    EXPECT_EQ(QStringLiteral("0"), f.Label2->text());
    EXPECT_EQ(0, f.GgePorProc->maxValue());

    // Inherited components as this form configures them.
    EXPECT_EQ(QStringLiteral("&Selección  "), f.NUDBQbe1->text());
    EXPECT_EQ(QRect(190, 9, 90, 30), f.NUDBQbe1->geometry());
    EXPECT_EQ(1, f.NUDBQbe1->property("Tag").toInt());
    EXPECT_TRUE(f.NUDBQbe1->sqlUpperCase());
    EXPECT_EQ((QStringList{"COD_EMPR", "ACT_USUA", "ACT_HORA", "ACT_ESTA", "RMT_SOLI"}),
              f.NUDBQbe1->excluirCampos());
    EXPECT_EQ(91, f.BitBtnAcepta->x());
    EXPECT_EQ(QSize(90, 30), f.BitBtnAcepta->size());
    EXPECT_EQ(422, f.BitBtnAyuda->x());
    EXPECT_EQ(105, f.BitBtnCancela->x());
    EXPECT_EQ(QStringLiteral("Desembolso Complementario"), f.NotasNubiro->tituloForma());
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

TEST_F(FormTest, GridShowsItsFortyOneColumnsInOrder)
{
    form->EdtValor->setText(QStringLiteral("5000"));
    select();
    ASSERT_GT(dtm->QryBpDecom->recordCount(), 0);
    EXPECT_EQ(QString::number(dtm->QryBpDecom->recordCount()), form->Label2->text());
    QAbstractItemModel* m = form->DBGrid1->model();
    ASSERT_EQ(41, m->columnCount());
    EXPECT_EQ(QStringLiteral("Consecutivo Préstamo"), m->headerData(0, Qt::Horizontal).toString());
    EXPECT_EQ(QStringLiteral("Identificación"), m->headerData(1, Qt::Horizontal).toString());
    EXPECT_EQ(QStringLiteral("Nombre"), m->headerData(2, Qt::Horizontal).toString());
    EXPECT_EQ(QStringLiteral("Contrato"), m->headerData(3, Qt::Horizontal).toString());
    EXPECT_EQ(QStringLiteral("Secuencial Reliquidación"),
              m->headerData(40, Qt::Horizontal).toString());
    for (int c = 0; c < 41; ++c) {
        const QString h = m->headerData(c, Qt::Horizontal).toString();
        EXPECT_FALSE(h.startsWith(QStringLiteral("ACT_")) || h == u"COD_EMPR" || h == u"RMT_SOLI")
            << c;
    }
    EXPECT_EQ(195, form->DBGrid1->horizontalHeader()->sectionSize(2));
    EXPECT_EQ(11, form->DBGrid1->horizontalHeader()->font().pixelSize());
    // Only the rows on screen asked for names.
    QApplication::processEvents();
    EXPECT_GT(dtm->nameLookups(), 0);
    EXPECT_LT(dtm->nameLookups(), 20);
}

TEST_F(FormTest, KeyFiltersOfDateAndAmount)
{
    form->EdtFecha->clear();
    form->EdtFecha->setFocus();
    QTest::keyClicks(form->EdtFecha, QStringLiteral("3a1/-0 2.x/2024"));
    EXPECT_EQ(QStringLiteral("31/02/2024"), form->EdtFecha->text());
    QTest::keyClick(form->EdtFecha, Qt::Key_Backspace);
    EXPECT_EQ(QStringLiteral("31/02/202"), form->EdtFecha->text());
    QTest::keyClicks(form->EdtValor, QStringLiteral("1.500,5-e9"));
    EXPECT_EQ(QStringLiteral("150059"), form->EdtValor->text());
    struct Key {
        char16_t c;
        bool fecha, valor;
    };
    for (const Key& k :
         {Key{u'/', true, false}, Key{u'5', true, true}, Key{u'\b', true, true},
          Key{u'.', false, false}, Key{u'a', false, false}, Key{u'\r', false, false}}) {
        EXPECT_EQ(k.fecha, TFrmBpDecom::EdtFechaKeyPress(QChar(k.c))) << int(k.c);
        EXPECT_EQ(k.valor, TFrmBpDecom::EdtValorKeyPress(QChar(k.c))) << int(k.c);
    }
}

TEST_F(FormTest, DateAndAmountAreCheckedBeforeAnyQuestion)
{
    struct Case {
        const char* fecha;
        const char* valor;
        const char* message;
    };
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
        ASSERT_EQ(1, dialogs->records().size());
        EXPECT_EQ(hostfw::DialogKind::Error, dialogs->records()[0].kind);
        EXPECT_EQ(QString::fromUtf8(c.message), dialogs->records()[0].text);
        // The selection button checks the same before it asks for criteria.
        dialogs->clear();
        select();
        ASSERT_EQ(1, dialogs->records().size());
        EXPECT_EQ(QString::fromUtf8(c.message), dialogs->records()[0].text);
        EXPECT_FALSE(dtm->QryBpDecom->active());
    }
}

TEST_F(FormTest, NoToTheConfirmationStartsNothing)
{
    form->EdtValor->setText(QStringLiteral("5000"));
    select();
    ASSERT_TRUE(dtm->QryBpDecom->active());
    dialogs->clear();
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
    EXPECT_EQ(0, form->PgeProceso->currentIndex());
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
    EXPECT_DOUBLE_EQ(0, form->gDtHorInic) << "no server time was read: nothing started";
}

TEST_F(FormTest, AcceptWithoutSelection)
{
    form->EdtValor->setText(QStringLiteral("5000"));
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
    hostfw::Criterion none;
    none.column = QStringLiteral("RMT_PRES");
    none.kind = protocol::loans::ColumnKind::Integer;
    none.op = hostfw::CriterionOp::Less;
    none.values = {rtl::Variant(-1)};
    select({none});
    ASSERT_TRUE(dtm->QryBpDecom->active());
    ASSERT_TRUE(dtm->QryBpDecom->isEmpty());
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
    form->cmbEmpresa->setCurrentIndex(form->cmbEmpresa->currentIndex() == 0 ? 1 : 0);
    EXPECT_FALSE(form->statisticsTabVisible());
    EXPECT_TRUE(texts().isEmpty()) << texts().join(u'|').toStdString();
}

TEST_F(FormTest, ActualizarBeforeAnyRunDoesNothing)
{
    ASSERT_EQ(nullptr, EstTimer());
    form->BitBtnActualizar->click();
    EXPECT_EQ(nullptr, EstTimer());
    EXPECT_EQ(QStringLiteral("Último Empleado"), form->LblNomEmpl->text());
    EXPECT_TRUE(texts().isEmpty());
}

TEST_F(FormTest, DatePickerFillsTheDate)
{
    form->NuFecha->pick(QDate(2024, 3, 15));
    EXPECT_EQ(QStringLiteral("15/03/2024"), form->EdtFecha->text());
}

} // namespace
