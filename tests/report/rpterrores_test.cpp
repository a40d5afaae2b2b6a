// The library module's error report: GenerarRptError (log rows fetched through the company
// dataset's server, both lists printed in order), RptErroresGetValue and CopiarErrores.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "gnlibre/UGnLibre.h"
#include "host/data/datapacketxml.h"
#include "host/data/sclientdataset.h"
#include "rtl/errors.h"
#include "tests/report/pdftools.h"

namespace {

const QColor kShade(233, 233, 233);

// The application server's provider of a run's error log rows, in process: the rows it
// returns and what it was asked.
class LogServer : public datacore::IProviderSource {
public:
    // One log row is returned per entry; an entry may itself hold several lines.
    QStringList texts;
    bool fail = false;
    QString askedProvider;
    TParams askedParams;
    int fetches = 0;

    datacore::DataPacket fetch(const QString& providerName, const QString&,
                               const TParams& params) override
    {
        // Counted before the failure check, so a refused fetch counts too.
        ++fetches;
        askedProvider = providerName;
        askedParams = params;
        if (fail)
            throw rtl::EOleError(QStringLiteral("Proveedor no disponible"));
        datacore::DataPacket p;
        // The values of a row carry no names and are matched to these fields by position, so both
        // lists must keep the same order. The fixed-length codes fill their 8 characters, ADMIN
        // with three blanks, and RMT_ERRO numbers the rows from 1.
        p.fields = {{"COD_EMPR", ftSmallint},     {"RMT_LOGP", ftInteger},
                    {"COD_USUA", ftFixedChar, 8}, {"COD_PROG", ftFixedChar, 8},
                    {"FEC_PROC", ftDateTime},     {"RMT_ERRO", ftInteger},
                    {"TXT_ERRO", ftMemo}};
        int n = 0;
        for (const QString& t : texts)
            p.rows.push_back({rtl::Variant::fromSmallint(1), rtl::Variant(77),
                              rtl::Variant(QStringLiteral("ADMIN   ")),
                              rtl::Variant(QStringLiteral("NBPDECOM")),
                              rtl::Variant::fromDate(rtl::encodeDate(2024, 3, 1)),
                              rtl::Variant(++n), rtl::Variant(t)});
        return p;
    }
};

// Builds the XML packet that CopiarErrores takes. Its field is TEX_EROR by default, while the
// client list holds the text as TXT_ERRO; another name gives a well-formed packet without the
// expected field.
QString packetOf(const QStringList& texts, const QString& fieldName = QStringLiteral("TEX_EROR"))
{
    datacore::DataPacket p;
    p.fields = {{fieldName, ftMemo}};
    for (const QString& t : texts)
        p.rows.push_back({rtl::Variant(t)});
    return hostfw::writeXmlDataPacket(p);
}

// Walks the client list itself, so the list's cursor is left past the last line.
QStringList clientLines(TDtmGnLibre& lib)
{
    QStringList out;
    SClientDataSet* cds = lib.CdsRptErrores;
    for (cds->first(); !cds->eof(); cds->next())
        out << cds->fieldByName(QStringLiteral("TXT_ERRO"))->asString();
    return out;
}

// Drives the library module with its two ends replaced: the log rows come from LogServer, and the
// pages go to a PDF file. The report owns the sink; sinkSeen only looks at it to count deliveries.
class ErrorReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        lib.gStCodUsua = QStringLiteral("ADMIN");
        lib.gStCodProg = QStringLiteral("NBpDecom");
        lib.gStTituloRpt = QStringLiteral("Reporte de Errores");
        lib.gStRptDefinicion = QString();
        lib.gSmCodigoEmpresa = 1;
        // Starts the client list that GrabarLogCli, GrabarLogQ2Cli and CopiarErrores add to, so it
        // comes before any of them.
        lib.InicLog();
        empre.setObjectName(QStringLiteral("QryGnEmpre"));
        empre.addFieldDef(QStringLiteral("NOM_EMPR"), ftString, 60);
        empre.addFieldDef(QStringLiteral("NIT_EMPR"), ftString, 20);
        empre.addFieldDef(QStringLiteral("PAI_EMPR"), ftSmallint);
        empre.addFieldDef(QStringLiteral("BMP_REPO"), ftGraphic);
        // The fields must be defined before the dataset is created from them. PAI_EMPR and
        // BMP_REPO stay unset in the row below, so these reports print without a logo.
        empre.createDataSet();
        empre.append();
        empre.fieldByName(QStringLiteral("NOM_EMPR"))
            ->setAsString(QStringLiteral("Tessel Demo S.A."));
        empre.fieldByName(QStringLiteral("NIT_EMPR"))->setAsString(QStringLiteral("900555111-2"));
        empre.post();
        // The company row is built locally and the server attached only afterwards; the fetches
        // counted later are those of the log rows alone.
        empre.setRemoteServer(&server);
        pdf = dir.filePath(QStringLiteral("errores.pdf"));
        auto sink = std::make_unique<report::PdfSink>(pdf);
        // Taken before the move, which leaves sink empty.
        sinkSeen = sink.get();
        lib.RptErrores->setSink(std::move(sink));
    }

    QTemporaryDir dir;
    QString pdf;
    TDtmGnLibre lib;
    SClientDataSet empre;
    LogServer server;
    report::PdfSink* sinkSeen = nullptr;
};

TEST_F(ErrorReport, ClientLinesFirstThenTheRunsLogRows)
{
    // The code given to GrabarLogCli() becomes a prefix, 10 printing as "10: Cliente uno", while
    // GrabarLogQ2Cli() adds the text alone.
    lib.GrabarLogCli(rtl::Variant(10), QStringLiteral("Cliente uno"));
    lib.GrabarLogCli(rtl::Variant(QStringLiteral("X1")), QStringLiteral("Cliente dos"));
    lib.GrabarLogQ2Cli(QStringLiteral("Cliente tres"));
    // Four entries in two rows: shading goes by row, so the first three share one grey block.
    server.texts = {QStringLiteral("<b>20:</b>  Primero\r\n<b>21:</b>  Segundo\r\n"
                                   "<b>22:</b>  Tercero"),
                    QStringLiteral("<b>23:</b>  Servidor dos")};
    lib.GenerarRptError(77, &empre, false);

    // What the server was asked: company 1 as in SetUp, run 77 from the call, and a program
    // parameter that is present but has no value.
    EXPECT_EQ(server.askedProvider, QStringLiteral("DtsPGnDloge"));
    EXPECT_EQ(server.askedParams.paramByName(QStringLiteral("PSM_COD_EMPR")).asInteger(), 1);
    EXPECT_EQ(server.askedParams.paramByName(QStringLiteral("PIN_RMT_LOGP")).asInteger(), 77);
    EXPECT_FALSE(server.askedParams.paramByName(QStringLiteral("PST_COD_PROG")).bound());
    EXPECT_TRUE(lib.QryGnDloge->active()); // the link leaves it open

    ASSERT_EQ(sinkSeen->deliveries(), 1);
    ASSERT_EQ(pdftools::pageCount(pdf), 1);
    const QString text = pdftools::text(pdf).simplified();
    const QStringList ordered = {"Tessel Demo S.A.",  "NIT: 900555111-2", "Reporte de Errores",
                                 "10: Cliente uno",   "X1: Cliente dos",  "Cliente tres",
                                 "20: Primero",       "21: Segundo",      "22: Tercero",
                                 "23: Servidor dos",  "Nubiro: NBpDecom", "Usuario: ADMIN",
                                 "Nubiro by Verbena", "Tessel Works"};
    pdftools::expectInOrder(text, ordered);
    EXPECT_TRUE(text.contains(QStringLiteral("Página: 1")));
    EXPECT_FALSE(text.contains(QStringLiteral("<b>")));

    // Shading restarts with each band: grey, white, grey; then grey (three lines), white.
    std::vector<const report::PreparedItem*> cli, log;
    // These pointers into the prepared pages stay usable because the report is not run again in
    // this test.
    for (const auto& it : lib.RptErrores->prepared().pages[0].items) {
        if (it.name == QLatin1String("MemTxtErroCli"))
            cli.push_back(&it);
        if (it.name == QLatin1String("MemTxtErroLog"))
            log.push_back(&it);
    }
    ASSERT_EQ(cli.size(), 3u);
    ASSERT_EQ(log.size(), 2u);
    const QImage img = pdftools::page(pdf, 1);
    const std::pair<const report::PreparedItem*, bool> rows[] = {
        {cli[0], true}, {cli[1], false}, {cli[2], true}, {log[0], true}, {log[1], false}};
    for (const auto& [item, grey] : rows)
        EXPECT_EQ(pdftools::colorAtMm(img, 192, item->rect.center().y()),
                  grey ? kShade : QColor(Qt::white))
            << item->text.toStdString();
    // 0.8 mm above the lower edge is still inside the third line, so the shading must cover the
    // whole block and not just its first line.
    EXPECT_EQ(pdftools::colorAtMm(img, 192, log[0]->rect.bottom() - 0.8), kShade);
    EXPECT_EQ(pdftools::fonts(pdf).filter(QStringLiteral("LiberationSans-Bold")).size(), 1);
}

TEST_F(ErrorReport, NothingToPrintGivesHeaderAndFooterOnOnePage)
{
    // The client list is empty after SetUp and the server has no texts, so neither data band may
    // leave an item on the page.
    lib.GenerarRptError(77, &empre, true);
    ASSERT_EQ(pdftools::pageCount(pdf), 1);
    ASSERT_EQ(lib.RptErrores->prepared().pages.size(), 1u);
    const QString text = pdftools::text(pdf).simplified();
    for (const char* s : {"Tessel Demo S.A.", "Reporte de Errores", "Página: 1", "Nubiro: NBpDecom",
                          "Nubiro by Verbena", "Tessel Works"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s;
    for (const auto& it : lib.RptErrores->prepared().pages[0].items)
        EXPECT_FALSE(it.name.startsWith(QLatin1String("MemTxtErro")));
}

TEST_F(ErrorReport, EachRunBuildsThePagesAfresh)
{
    lib.GrabarLogQ2Cli(QStringLiteral("Primera corrida"));
    lib.GenerarRptError(77, &empre, false);
    // Empties the client list between the runs; otherwise the line of the first run would be
    // printed again.
    lib.InicLog();
    lib.GrabarLogQ2Cli(QStringLiteral("Segunda corrida"));
    lib.GenerarRptError(77, &empre, false);
    // Two fetches for two runs: the log dataset left open by the first run is not reused for the
    // second.
    EXPECT_EQ(server.fetches, 2);
    const QString text = pdftools::text(pdf);
    EXPECT_FALSE(text.contains(QStringLiteral("Primera corrida")));
    EXPECT_TRUE(text.contains(QStringLiteral("Segunda corrida")));
    EXPECT_EQ(pdftools::pageCount(pdf), 1);
}

TEST_F(ErrorReport, ProviderFailureReachesTheCallerAndShowsNothing)
{
    server.fail = true;
    try {
        lib.GenerarRptError(77, &empre, false);
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        // Only the provider's own text is looked for, so context added around it on the way up is
        // allowed.
        EXPECT_TRUE(e.message().contains(QStringLiteral("Proveedor no disponible")))
            << e.message().toStdString();
    }
    // The fetch fails before any page is delivered, so the user sees no partial report.
    EXPECT_EQ(sinkSeen->deliveries(), 0);
}

TEST_F(ErrorReport, LongReportRepeatsHeaderAndFooterAndNumbersThePages)
{
    // 90 client and 60 log rows, 150 in all, must fill at least the three pages asserted below.
    for (int i = 1; i <= 90; ++i)
        lib.GrabarLogCli(rtl::Variant(i), QStringLiteral("Linea de cliente %1").arg(i));
    for (int i = 1; i <= 60; ++i)
        server.texts << QStringLiteral("Fila del servidor %1").arg(i);
    lib.GenerarRptError(77, &empre, false);
    const int pages = pdftools::pageCount(pdf);
    ASSERT_GE(pages, 3);
    for (int p = 1; p <= pages; ++p) {
        const QString t = pdftools::pageText(pdf, p).simplified();
        EXPECT_TRUE(t.contains(QStringLiteral("Página: %1").arg(p))) << p;
        EXPECT_TRUE(t.contains(QStringLiteral("Tessel Demo S.A."))) << p;
        EXPECT_TRUE(t.contains(QStringLiteral("Nubiro by Verbena"))) << p;
        EXPECT_TRUE(t.contains(QStringLiteral("Tessel Works"))) << p;
    }
    // Not simplified, because the search for log row 1 ends in a line break; without it, rows 10
    // to 19 would match as well.
    const QString all = pdftools::text(pdf);
    EXPECT_LT(all.indexOf(QStringLiteral("Linea de cliente 90")),
              all.indexOf(QStringLiteral("Fila del servidor 1\n")));
    EXPECT_TRUE(all.contains(QStringLiteral("Fila del servidor 60")));
}

TEST_F(ErrorReport, VariablesAndTitleVariants)
{
    struct Row {
        const char* titulo;
        const char* printed;
    };
    // Only a title of exactly one blank is replaced by "Reporte Errores"; an empty title and one
    // of two blanks pass through as they are.
    const Row rows[] = {{" ", "Reporte Errores"},
                        {"", ""},
                        {"  ", "  "},
                        {"Reporte de Errores", "Reporte de Errores"}};
    for (const Row& r : rows) {
        lib.gStTituloRpt = QString::fromUtf8(r.titulo);
        rtl::Variant v;
        lib.RptErroresGetValue(QStringLiteral("gStTituloReporte"), v);
        EXPECT_EQ(v.toString(), QString::fromUtf8(r.printed)) << '"' << r.titulo << '"';
    }
    lib.gStRptDefinicion = QStringLiteral("Definicion");
    const std::pair<const char*, const char*> vars[] = {{"gStCodUsua", "ADMIN"},
                                                        {"gStNomProg", "NBpDecom"},
                                                        {"gStRptDefinicion", "Definicion"}};
    for (const auto& [name, value] : vars) {
        rtl::Variant v;
        lib.RptErroresGetValue(QString::fromLatin1(name), v);
        EXPECT_EQ(v.toString(), QString::fromLatin1(value)) << name;
    }
    // Names are compared with their case, so gstcodusua is not gStCodUsua. An unknown name must
    // leave the value alone: 42 goes in and 42 comes out.
    for (const char* other : {"gstcodusua", "GSTNOMPROG", "otra", ""}) {
        rtl::Variant v(42);
        lib.RptErroresGetValue(QString::fromLatin1(other), v);
        EXPECT_EQ(v.toInt(), 42) << other;
    }

    // In print: one blank gives "Reporte Errores"; empty gives an empty title line.
    lib.gStRptDefinicion = QString();
    lib.gStTituloRpt = QStringLiteral(" ");
    lib.GenerarRptError(77, &empre, false);
    EXPECT_TRUE(pdftools::text(pdf).contains(QStringLiteral("Reporte Errores")));
    lib.gStTituloRpt = QString();
    // The second run writes the same file again, so the text read next holds only the report with
    // the empty title.
    lib.GenerarRptError(77, &empre, false);
    const QString text = pdftools::text(pdf);
    // Searching for "Reporte" alone rules out both a given title and the one used for a single
    // blank.
    EXPECT_FALSE(text.contains(QStringLiteral("Reporte")));
    for (const auto& it : lib.RptErrores->prepared().pages[0].items) {
        if (it.name == QLatin1String("MemTitulo")) {
            EXPECT_TRUE(it.text.isEmpty());
        }
    }
}

TEST_F(ErrorReport, CopiarErroresAppendsAfterTheExistingLinesAndCutsAt1024)
{
    lib.GrabarLogQ2Cli(QStringLiteral("Existente"));
    // The copied texts are taken as they are, tags included, and land after the existing line in
    // packet order.
    lib.CopiarErrores(packetOf({QStringLiteral("<b>5:</b>  Copiado uno"),
                                QStringLiteral("Copiado dos")}));
    EXPECT_EQ(clientLines(lib),
              QStringList({"Existente", "<b>5:</b>  Copiado uno", "Copiado dos"}));

    // A later packet replaces the auxiliary list, and long texts are cut by the field.
    const QString longText = QString(1500, u'x');
    // The client list is added to and now holds 1 + 2 + 1 = 4 lines, while the auxiliary list is
    // refilled and has just the one row of this packet. Of the 1500 characters, 1024 remain.
    lib.CopiarErrores(packetOf({longText}));
    const QStringList lines = clientLines(lib);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[3], longText.left(1024));
    EXPECT_EQ(lib.CdsRptErrorAux->recordCount(), 1);

    // The copied lines are printed with the others.
    lib.GenerarRptError(77, &empre, false);
    const QString text = pdftools::text(pdf).simplified();
    EXPECT_LT(text.indexOf(QStringLiteral("Existente")),
              text.indexOf(QStringLiteral("5: Copiado uno")));
    EXPECT_LT(text.indexOf(QStringLiteral("5: Copiado uno")),
              text.indexOf(QStringLiteral("Copiado dos")));
}

TEST_F(ErrorReport, BadPacketsRaiseAndKeepTheLinesAlreadyThere)
{
    // One line logged and one copied, so the comparisons below cover lines from both sources.
    lib.GrabarLogQ2Cli(QStringLiteral("Antes"));
    lib.CopiarErrores(packetOf({QStringLiteral("Copiada")}));
    const QStringList before = clientLines(lib);
    // No XML at all, XML that breaks off, and a well-formed packet whose only field is OTRO: the
    // last gets past parsing and fails on the missing field.
    const QString bad[] = {QStringLiteral("no es un paquete"),
                           QStringLiteral("<DATAPACKET Version=\"2.0\"><METADATA>"),
                           packetOf({QStringLiteral("sin campo")}, QStringLiteral("OTRO"))};
    for (const QString& packet : bad) {
        EXPECT_THROW(lib.CopiarErrores(packet), rtl::Exception) << packet.toStdString();
        // Checked after each packet, so damage done by one is tied to it. The state dsBrowse shows
        // that no insert is left half done.
        EXPECT_EQ(clientLines(lib), before);
        EXPECT_EQ(lib.CdsRptErrores->state(), dsBrowse);
    }
    // A packet with its field but no rows is valid input and must not raise.
    lib.CopiarErrores(packetOf({})); // an empty packet adds nothing
    EXPECT_EQ(clientLines(lib), before);
}

} // namespace
