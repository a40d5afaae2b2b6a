// Band-report engine on the error report's template: bands in order, shading restarting per
// band, growing and moving texts, rows split across pages, headers and footers on every page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QTemporaryDir>
#include <QTimer>

#include "host/report/expression.h"
#include "host/report/report.h"
#include "rtl/errors.h"
#include "tests/report/pdftools.h"

namespace {

// Grey of the shaded rows, compared exactly with rendered pixels and with the fill of prepared
// items.
const QColor kShade(233, 233, 233);

// One flat colour, so sampling a single point inside the logo box is enough to recognise it. PNG
// is lossless, which leaves only the rasteriser's rounding between this colour and the one read
// back.
QByteArray logoPng()
{
    QImage img(80, 50, QImage::Format_RGB32);
    img.fill(QColor(20, 60, 160));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// Shared set-up for the layout tests: the template bound to three in-memory sources and a PDF
// sink. A test adds rows to client and log, runs the report, then checks the prepared items
// (positions in millimetres), the PDF's text or its pixels. dir is declared first and so is
// destroyed last, after the report that writes into it.
class ErrorLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        report.loadTemplate(QStringLiteral(CBP_SOURCE_DIR "/layouts/RptErrores.json"));
        empre.append({{"NOM_EMPR", "Comercializadora Andina S.A."},
                      {"NIT_EMPR", "900123456-7"},
                      {"BMP_REPO", logoPng()}});
        // The report receives the sources by address, so rows that a test appends later are still
        // seen when the report runs.
        report.setDataSource(QStringLiteral("QryGnEmpre"), &empre);
        report.setDataSource(QStringLiteral("CdsRptErrores"), &client);
        report.setDataSource(QStringLiteral("QryGnDloge"), &log);
        // Called with a variable's name; a name missing from vars leaves the value as it came in.
        report.setValueHandler([this](const QString& name, rtl::Variant& value) {
            if (vars.contains(name))
                value = vars.value(name);
        });
        pdf = dir.filePath(QStringLiteral("r.pdf"));
        report.setSink(std::make_unique<report::PdfSink>(pdf));
    }

    // Each text becomes one row with the single field TXT_ERRO, so a string with line breaks is
    // still one row.
    static void addRows(report::MemorySource& src, const QStringList& texts)
    {
        for (const QString& t : texts)
            src.append({{"TXT_ERRO", t}});
    }

    // Gathers the prepared items of that name over the pages in order, so a row split by a page
    // break gives one entry per part. The pointers refer into report.prepared() and must be
    // collected again after another run.
    std::vector<const report::PreparedItem*> items(const QString& name) const
    {
        std::vector<const report::PreparedItem*> out;
        for (const auto& pg : report.prepared().pages)
            for (const auto& it : pg.items)
                if (it.name == name)
                    out.push_back(&it);
        return out;
    }

    QTemporaryDir dir;
    QString pdf;
    report::Report report;
    report::MemorySource empre, client, log;
    QMap<QString, QString> vars{{"gStCodUsua", "ADMIN"},
                                {"gStNomProg", "NBpDecom"},
                                {"gStTituloReporte", "Reporte de Errores"},
                                {"gStRptDefinicion", ""}};
};

TEST_F(ErrorLayout, ClientLinesThenLogRowsShadedPerBand)
{
    // Three client rows, an odd number, before the log rows: shading that ran on instead of
    // restarting would make the first log row the fourth and leave it white.
    addRows(client,
            {"<b>10:</b>  Cliente uno", "<b>11:</b>  Cliente dos", "<b>X1:</b>  Cliente tres"});
    addRows(log, {"<b>20:</b>  Servidor uno", "<b>21:</b>  Servidor dos"});
    report.showReport();

    const auto cli = items(QStringLiteral("MemTxtErroCli"));
    const auto srv = items(QStringLiteral("MemTxtErroLog"));
    ASSERT_EQ(cli.size(), 3u);
    ASSERT_EQ(srv.size(), 2u);
    EXPECT_LT(cli.back()->rect.top(), srv.front()->rect.top());

    ASSERT_EQ(pdftools::pageCount(pdf), 1);
    const QString text = pdftools::text(pdf).simplified(); // the tool joins blanks
    const QStringList ordered = {"Comercializadora Andina S.A.",
                                 "NIT: 900123456-7",
                                 "Reporte de Errores",
                                 "10: Cliente uno",
                                 "11: Cliente dos",
                                 "X1: Cliente tres",
                                 "20: Servidor uno",
                                 "21: Servidor dos",
                                 "Nubiro: NBpDecom"};
    pdftools::expectInOrder(text, ordered);
    for (const char* s :
         {"Página: 1", "Fecha: ", "Hora: ", "Usuario: ADMIN", "Nubiro by Verbena", "Tessel Works"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s;
    EXPECT_FALSE(text.contains(QStringLiteral("<b>")));

    // Rows 1 and 3 of the client band and row 1 of the log band are grey, the others white.
    const QImage img = pdftools::page(pdf, 1);
    const std::vector<std::pair<const report::PreparedItem*, bool>> rows = {
        {cli[0], true}, {cli[1], false}, {cli[2], true}, {srv[0], true}, {srv[1], false}};
    for (size_t i = 0; i < rows.size(); ++i) {
        // Sampled at the row's mid-height at x = 190 mm, pixel int(190 * 72 / 25.4) = 538. A
        // letter at that point would spoil the exact comparison, so the texts are kept short.
        const QColor c = pdftools::colorAtMm(img, 190, rows[i].first->rect.center().y());
        EXPECT_EQ(c, rows[i].second ? kShade : QColor(Qt::white)) << "row " << i;
    }
    // The logo is drawn in its box (the rasteriser may round a channel by one).
    const QColor logo = pdftools::colorAtMm(img, 30, 22.5);
    EXPECT_NEAR(logo.red(), 20, 2);
    EXPECT_NEAR(logo.green(), 60, 2);
    EXPECT_NEAR(logo.blue(), 160, 2);

    const QStringList fonts = pdftools::fonts(pdf);
    EXPECT_TRUE(fonts.filter(QStringLiteral("LiberationSans-Bold")).size() == 1)
        << fonts.join(u'\n').toStdString();
    EXPECT_TRUE(fonts.filter(QStringLiteral("LiberationSans-Italic")).size() == 1);
    for (const QString& f : fonts)
        EXPECT_TRUE(f.contains(QStringLiteral(" yes "))) << "not embedded: " << f.toStdString();
}

TEST_F(ErrorLayout, NothingToPrintGivesHeaderAndFooterOnOnePage)
{
    report.showReport();
    ASSERT_EQ(report.prepared().pages.size(), 1u);
    EXPECT_TRUE(items(QStringLiteral("MemTxtErroCli")).empty());
    EXPECT_TRUE(items(QStringLiteral("MemTxtErroLog")).empty());
    ASSERT_EQ(pdftools::pageCount(pdf), 1);
    const QString text = pdftools::text(pdf);
    for (const char* s : {"Comercializadora Andina S.A.", "Página: 1", "Nubiro: NBpDecom",
                          "Nubiro by Verbena", "Tessel Works"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s;
    const auto footer = items(QStringLiteral("MemProducto"));
    ASSERT_EQ(footer.size(), 1u);
    // 279.4 mm is the height of a Letter page; less 10 mm at the bottom, the footer must end at
    // 269.4 mm.
    EXPECT_NEAR(footer[0]->rect.bottom(), 279.4 - 10, 1e-9);
}

TEST_F(ErrorLayout, LogRowWithThreeEntriesIsOneBlockOfThreeLines)
{
    addRows(log, {"<b>10:</b>  Primero\r\n<b>11:</b>  Segundo\r\n<b>X1:</b>  Tercero",
                  "<b>12:</b>  Otro"});
    report.showReport();
    const auto srv = items(QStringLiteral("MemTxtErroLog"));
    ASSERT_EQ(srv.size(), 2u);
    // With 8 pt = 8 * 25.4 / 72 = 2.82 mm, three lines come to 8.47 mm, just above the limit of
    // 8.4 mm.
    EXPECT_GT(srv[0]->rect.height(), 3 * 2.8); // three 8 pt lines
    EXPECT_EQ(srv[0]->fill, kShade);
    EXPECT_FALSE(srv[1]->fill.isValid());
    // Not simplified here: the slice from the first entry to the start of the third must keep its
    // line breaks, exactly two for three stacked lines.
    const QString text = pdftools::text(pdf);
    const int a = pdftools::indexOf(text, QStringLiteral("10: Primero"));
    const int b = pdftools::indexOf(text, QStringLiteral("11: Segundo"));
    const int c = pdftools::indexOf(text, QStringLiteral("X1: Tercero"));
    // Three lines one under the other, not one line.
    EXPECT_EQ(text.mid(a, c - a).count(u'\n'), 2) << text.toStdString();
    EXPECT_TRUE(a >= 0 && a < b && b < c) << text.toStdString();
    // The whole three-line block is grey, its last line included.
    const QImage img = pdftools::page(pdf, 1);
    EXPECT_EQ(pdftools::colorAtMm(img, 190, srv[0]->rect.bottom() - 1), kShade);
    EXPECT_EQ(pdftools::colorAtMm(img, 190, srv[0]->rect.top() + 1), kShade);
}

TEST_F(ErrorLayout, LongCompanyNameGrowsAndPushesTheLinesBelow)
{
    empre.clear();
    // Six repeats of 31 characters make 186, too long for one line of the name's box, so the text
    // has to wrap.
    empre.append({{"NOM_EMPR",
                   QString(QStringLiteral("Compañía Nacional de Servicios ")).repeated(6)},
                  {"NIT_EMPR", "800"}});
    report.setDataSource(QStringLiteral("QryGnEmpre"), &empre);
    addRows(client, {"uno"});
    report.prepare();
    const auto name = items(QStringLiteral("MemNomEmpr"));
    const auto nit = items(QStringLiteral("MemNitEmpr"));
    const auto title = items(QStringLiteral("MemTitulo"));
    const auto def = items(QStringLiteral("MemDefinicion"));
    const auto page = items(QStringLiteral("MemPagina"));
    ASSERT_EQ(name.size(), 1u);
    EXPECT_GT(name[0]->rect.height(), 5);
    // Name, tax number, title and definition must move down as a chain, each starting no higher
    // than the end of the one above; 1e-9 absorbs floating-point error.
    EXPECT_NEAR(nit[0]->rect.top(), name[0]->rect.bottom(), 1e-9);
    EXPECT_GE(title[0]->rect.top(), nit[0]->rect.bottom() - 1e-9);
    EXPECT_GE(def[0]->rect.top(), title[0]->rect.bottom() - 1e-9);
    EXPECT_NEAR(page[0]->rect.top(), 10 + 8, 1e-9); // not below the name: never moves
    // The header grew, and the first row starts below it.
    const auto row = items(QStringLiteral("MemTxtErroCli"));
    EXPECT_GE(row[0]->rect.top(), def[0]->rect.bottom() - 1e-9);
    // 10 + 25 = 35 mm is where the rows would start under a header that had not grown.
    EXPECT_GT(row[0]->rect.top(), 10 + 25);
}

TEST_F(ErrorLayout, NoLogoAndNoTaxNumberLeaveThePictureEmptyAndTheLineBare)
{
    empre.clear();
    // The row has neither NIT_EMPR nor BMP_REPO; absent fields must print as nothing rather than
    // stop the report.
    empre.append({{"NOM_EMPR", "Sin Logo Ltda."}});
    report.showReport();
    const QString text = pdftools::text(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("NIT: "))) << text.toStdString();
    const QImage img = pdftools::page(pdf, 1);
    EXPECT_EQ(pdftools::colorAtMm(img, 30, 22.5), QColor(Qt::white));
}

TEST_F(ErrorLayout, LongReportRepeatsHeaderAndFooterAndNumbersPages)
{
    QStringList texts;
    // The second number is padded to three digits (7 gives 007), so the loop below can read it
    // back from a fixed position.
    for (int i = 1; i <= 150; ++i)
        texts
            << QStringLiteral("<b>%1:</b>  Error de cliente %2").arg(i).arg(i, 3, 10, QChar(u'0'));
    addRows(client, texts);
    addRows(log, {"Servidor final"});
    report.showReport();
    const int pages = pdftools::pageCount(pdf);
    ASSERT_GE(pages, 3);
    int found = 0;
    for (int p = 1; p <= pages; ++p) {
        const QString t = pdftools::pageText(pdf, p);
        EXPECT_TRUE(t.contains(QStringLiteral("Página: %1").arg(p))) << p;
        EXPECT_TRUE(t.contains(QStringLiteral("Comercializadora Andina S.A."))) << p;
        EXPECT_TRUE(t.contains(QStringLiteral("Nubiro by Verbena"))) << p;
        EXPECT_TRUE(t.contains(QStringLiteral("Tessel Works"))) << p;
        // Every row once, in order, across the pages.
        for (int at = 0; (at = int(t.indexOf(QStringLiteral("Error de cliente "), at))) >= 0;
             ++at) {
            // The number starts 17 characters after the match, the length of "Error de cliente ".
            // Since found carries over from page to page, a row lost, repeated or swapped at a
            // page break makes the two numbers differ.
            ++found;
            EXPECT_EQ(t.mid(at + 17, 3).toInt(), found);
        }
    }
    EXPECT_EQ(found, 150);
    EXPECT_TRUE(pdftools::pageText(pdf, pages).contains(QStringLiteral("Servidor final")));
    // Rows never cross the footer.
    for (const auto& pg : report.prepared().pages)
        for (const auto& it : pg.items)
            if (it.name == QLatin1String("MemTxtErroCli")) {
                // The lowest a row may end is 279.4 - 10 - 4 = 265.4 mm, which leaves the last 4
                // mm above the margin to the footer.
                EXPECT_LE(it.rect.bottom(), 279.4 - 10 - 4 + 1e-9);
            }
}

TEST_F(ErrorLayout, TallRowContinuesOnTheNextPage)
{
    QStringList lines;
    // 140 lines of about 2.82 mm make some 395 mm, more than the whole 279.4 mm page, so no page
    // can hold the row unsplit.
    for (int i = 1; i <= 140; ++i)
        lines << QStringLiteral("Linea %1 del error largo").arg(i, 3, 10, QChar(u'0'));
    addRows(client, {"antes"});
    addRows(log, {lines.join(QStringLiteral("\r\n")), "despues"});
    report.showReport();
    const int pages = pdftools::pageCount(pdf);
    ASSERT_GE(pages, 2);
    // The count carries over the pages, so each line must turn up once and in order; it ends one
    // past the last line, at 141.
    int next = 1;
    for (int p = 1; p <= pages; ++p) {
        const QString t = pdftools::pageText(pdf, p);
        EXPECT_TRUE(t.contains(QStringLiteral("Página: %1").arg(p)));
        EXPECT_TRUE(t.contains(QStringLiteral("Tessel Works")));
        for (int at = 0; (at = int(t.indexOf(QStringLiteral("Linea "), at))) >= 0; ++at)
            EXPECT_EQ(t.mid(at + 6, 3).toInt(), next++) << "page " << p;
    }
    EXPECT_EQ(next, 141);
    // The continued row stays grey on the next page.
    const auto parts = items(QStringLiteral("MemTxtErroLog"));
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(parts[1]->fill, kShade);
    // A textOffset above zero marks a part that resumes inside the text, past what the earlier
    // part has printed.
    EXPECT_GT(parts[1]->textOffset, 0);
    const QImage img = pdftools::page(pdf, 2);
    EXPECT_EQ(pdftools::colorAtMm(img, 190, parts[1]->rect.top() + 2), kShade);
    EXPECT_TRUE(pdftools::pageText(pdf, pages).contains(QStringLiteral("despues")));
}

TEST_F(ErrorLayout, MarkupOnlyAppliesTheStyleTagsAndPrintsTheRest)
{
    // A capital B tag counts as a style tag, while the script tag and the ampersand have no
    // special meaning and are printed letter by letter.
    addRows(client, {"<script>x</script> a & b <B>C1:</B> <i>it</i>"});
    report.showReport();
    const QString text = pdftools::text(pdf).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("<script>x</script> a & b C1: it")))
        << text.toStdString();
}

// Dark pixels of one printed row: bold code text is heavier than the same text plain.
TEST_F(ErrorLayout, BoldCodePrintsHeavierThanPlainText)
{
    // Prints one row alone and counts its dark pixels between the row's top and bottom, so header
    // and footer add nothing. Clearing client first keeps the row at the same place in both runs.
    // The 300 dpi used for rendering must also be used to convert millimetres to pixel rows.
    auto inkOf = [&](const QString& row) {
        client.clear();
        addRows(client, {row});
        report.showReport();
        const auto it = items(QStringLiteral("MemTxtErroCli"));
        const QImage img = pdftools::page(pdf, 1, 300);
        int ink = 0;
        const int y0 = int(it[0]->rect.top() * 300 / 25.4),
                  y1 = int(it[0]->rect.bottom() * 300 / 25.4);
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < img.width(); ++x)
                ink += qGray(img.pixel(x, y)) < 128;
        return ink;
    };
    // The letters are the same in both runs, so only the weight differs. A plain count of 1000,
    // for example, asks for more than 1200 in bold.
    const int plain = inkOf(QStringLiteral("WWWWWWWWWW"));
    const int bold = inkOf(QStringLiteral("<b>WWWWWWWWWW</b>"));
    EXPECT_GT(bold, plain * 1.2) << plain << " " << bold;
}

TEST_F(ErrorLayout, UnboundDatasetFailsBeforeBuilding)
{
    // Replaces the source bound in SetUp by null, so the template still names a dataset that has
    // no data behind it.
    report.setDataSource(QStringLiteral("QryGnDloge"), nullptr);
    try {
        report.prepare();
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("El reporte no tiene el dataset \"QryGnDloge\""));
    }
}

TEST_F(ErrorLayout, EmbeddedPreviewShowsThePagesAtFullSize)
{
    QWidget host;
    host.resize(800, 600);
    auto sink = std::make_unique<report::PreviewSink>();
    sink->setContainer(&host);
    // Ownership moves to the report below; the raw pointer stays valid while the report keeps this
    // sink.
    auto* preview = sink.get();
    report.setSink(std::move(sink));
    addRows(client, {"uno"});
    report.showReport();
    ASSERT_NE(preview->previewWidget(), nullptr);
    EXPECT_EQ(preview->previewWidget()->parentWidget(), &host);
    EXPECT_DOUBLE_EQ(preview->previewWidget()->zoomFactor(), 1.0);
    EXPECT_EQ(preview->previewWidget()->pageCount(), 1);
    // A second run replaces the preview instead of stacking another one.
    report.showReport();
    EXPECT_EQ(host.findChildren<QPrintPreviewWidget*>().size(), 1);
}

TEST_F(ErrorLayout, PreviewDialogOpensAtFullSizeWithThePages)
{
    // With no container set, the sink opens a modal dialog, and showReport() returns only when
    // that closes. The timer must therefore be armed before the call.
    report.setSink(std::make_unique<report::PreviewSink>());
    addRows(client, {"uno"});
    double zoom = 0;
    int pages = 0;
    bool seen = false;
    // Runs inside the dialog's event loop, once the dialog is up.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (dialog) {
            seen = true;
            auto* view = dialog->findChild<QPrintPreviewWidget*>();
            zoom = view->zoomFactor();
            pages = view->pageCount();
            // Without this the dialog would wait for a user and the test would hang. Zoom and page
            // count are copied out first, as the view belongs to the dialog.
            dialog->reject();
        }
    });
    report.showReport();
    ASSERT_TRUE(seen);
    EXPECT_DOUBLE_EQ(zoom, 1.0);
    EXPECT_EQ(pages, 1);
}

TEST(ReportTemplate, MalformedFilesRaiseWithTheReason)
{
    // Each case pairs a faulty template with a part of the message it must raise, so the wording
    // around that part may change. A data band without a dataset and margins of 120 + 120 = 240 mm
    // are both refused, for example.
    const std::pair<const char*, const char*> cases[] = {
        {"{", "Plantilla de reporte no valida"},
        {"[]", "se esperaba un objeto"},
        {R"({"bands":[{"type":"data","name":"D"}]})", "necesita un dataset"},
        {R"({"bands":[{"type":"side"}]})", "banda desconocido \"side\""},
        {R"({"bands":[{"type":"data","dataset":"A","objects":[{"hAlign":"middle"}]}]})",
         "hAlign desconocido"},
        {R"({"bands":[{"type":"pageHeader","objects":[{"type":"picture"}]}]})",
         "necesita dataset y field"},
        {R"({"page":{"margins":{"left":120,"right":120}}})", "margenes"},
        {R"({"bands":[{"type":"pageHeader","height":-1}]})", "no negativo"},
    };
    for (const auto& [json, reason] : cases) {
        try {
            report::ReportTemplate::fromJson(json, QStringLiteral("t.json"));
            ADD_FAILURE() << "accepted: " << json;
        } catch (const rtl::Exception& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(reason)))
                << json << " -> " << e.message().toStdString();
        }
    }
}

TEST(ReportExpressions, ConditionsAndTexts)
{
    // LINE is fixed at 3: 3 MOD 2 is 1, so the first case holds and the second does not, and 3 DIV
    // 2 is 1 by whole-number division. The minus binds to LINE alone, since -3 + 3 is 0 while -(3
    // + 3) is not. MOD is accepted in lower case too.
    const std::pair<const char*, bool> conditions[] = {
        {"(<LINE> MOD 2)<>0", true},         {"(<LINE> mod 2) = 0", false},
        {"<LINE> > 2 AND <LINE> < 4", true}, {"NOT (<LINE> = 3) OR FALSE", false},
        {"<LINE> * 2 - 6 = 0", true},        {"<LINE> DIV 2 = 1", true},
        {"-<LINE> + 3 = 0", true},           {"TRUE", true}};
    for (const auto& [expr, expected] : conditions)
        EXPECT_EQ(report::detail::evalCondition(QString::fromUtf8(expr),
                                                [](const QString&) -> qint64 { return 3; }),
                  expected)
            << expr;
    // In order: an unclosed parenthesis, a missing operand, two values without an operator, an
    // unclosed name and a bare name. Each must raise instead of giving a result.
    for (const char* bad : {"(<LINE> MOD 2", "<LINE> MOD", "2 3", "<LINE", "a = 1"})
        EXPECT_THROW(report::detail::evalCondition(QString::fromUtf8(bad),
                                                   [](const QString&) -> qint64 { return 1; }),
                     rtl::Exception)
            << bad;
    EXPECT_THROW(report::detail::evalCondition(QStringLiteral("1 MOD 0"),
                                               [](const QString&) -> qint64 { return 1; }),
                 rtl::EZeroDivide);

    // Wraps what it is given in braces, so the expected texts show exactly which expression was
    // cut out.
    const auto resolve = [](const QString& e) { return QStringLiteral("{%1}").arg(e); };
    // Blanks around an expression are trimmed, a closing bracket inside double quotes does not end
    // it, and an opening bracket without its partner is left as text.
    const std::pair<const char*, const char*> texts[] = {{"NIT: [QryGnEmpre.\"NIT_EMPR\"]",
                                                          "NIT: {QryGnEmpre.\"NIT_EMPR\"}"},
                                                         {"[ a ][b]", "{a}{b}"},
                                                         {"[x.\"a]b\"] c", "{x.\"a]b\"} c"},
                                                         {"sin [cierre", "sin [cierre"},
                                                         {"", ""}};
    for (const auto& [in, out] : texts)
        EXPECT_EQ(report::detail::expandText(QString::fromUtf8(in), resolve),
                  QString::fromUtf8(out));

    // Quotes around the field are optional and are dropped. A name without a dot is no field
    // reference, and neither is one with an empty dataset part.
    QString ds, field;
    EXPECT_TRUE(report::detail::splitFieldReference(QStringLiteral("QryGnEmpre.\"NOM_EMPR\""), ds,
                                                    field));
    EXPECT_EQ(ds, QStringLiteral("QryGnEmpre"));
    EXPECT_EQ(field, QStringLiteral("NOM_EMPR"));
    EXPECT_TRUE(report::detail::splitFieldReference(QStringLiteral("A.B"), ds, field));
    EXPECT_FALSE(report::detail::splitFieldReference(QStringLiteral("gStCodUsua"), ds, field));
    EXPECT_FALSE(report::detail::splitFieldReference(QStringLiteral(".X"), ds, field));
}

} // namespace
