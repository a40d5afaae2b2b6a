// Writes the error report of a demo-like run: sample-error-report.pdf and the first page as
// sample-error-report.png, into the folder given as the first argument (docs/ by default).
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include "appserver/services/demo/demo_data.h"
#include "gnlibre/UGnLibre.h"
#include "host/data/sclientdataset.h"
#include "host/report/pagepainter.h"
#include "rtl/errors.h"

namespace {

// The server's log rows of the run.
class DemoLog : public hostfw::IProviderSource {
public:
    hostfw::DataPacket fetch(const QString&, const QString&, const TParams& params) override
    {
        hostfw::DataPacket p;
        p.fields = {{"COD_EMPR", ftSmallint}, {"RMT_LOGP", ftInteger},
                    {"COD_USUA", ftFixedChar, 8}, {"COD_PROG", ftFixedChar, 8},
                    {"FEC_PROC", ftDateTime}, {"RMT_ERRO", ftInteger}, {"TXT_ERRO", ftMemo}};
        const QStringList texts = {
            QStringLiteral("<b>4512:</b>  El préstamo 4512 del empleado 80123456 no tiene saldo "
                           "por desembolsar\r\n<b>4513:</b>  El préstamo 4513 del empleado "
                           "80123457 está cancelado\r\n<b>4520:</b>  El valor a desembolsar "
                           "supera el cupo aprobado del préstamo 4520"),
            QStringLiteral("<b>4601:</b>  El empleado 79001234 está retirado a la fecha de "
                           "proceso"),
            QStringLiteral("<b>4622:</b>  No existe la cuota inicial del préstamo 4622"),
        };
        int n = 0;
        for (const QString& t : texts)
            p.rows.push_back({params.paramByName(QStringLiteral("PSM_COD_EMPR")).value(),
                              params.paramByName(QStringLiteral("PIN_RMT_LOGP")).value(),
                              rtl::Variant(QStringLiteral("DEMO    ")),
                              rtl::Variant(QStringLiteral("NBPDECOM")),
                              rtl::Variant::fromDate(rtl::encodeDate(2024, 3, 15)),
                              rtl::Variant(++n), rtl::Variant(t)});
        return p;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1])
                            : QStringLiteral(CBP_SOURCE_DIR "/docs"));
    try {
        DemoLog server;
        SClientDataSet empre;
        empre.addFieldDef(QStringLiteral("NOM_EMPR"), ftString, 80);
        empre.addFieldDef(QStringLiteral("NIT_EMPR"), ftString, 20);
        empre.addFieldDef(QStringLiteral("PAI_EMPR"), ftSmallint);
        empre.addFieldDef(QStringLiteral("BMP_REPO"), ftGraphic);
        empre.createDataSet();
        empre.append();
        empre.fieldByName(QStringLiteral("NOM_EMPR"))
            ->setAsString(QStringLiteral("COMPAÑÍA DE DEMOSTRACIÓN S.A."));
        empre.fieldByName(QStringLiteral("NIT_EMPR"))->setAsString(QStringLiteral("900.123.456-7"));
        empre.fieldByName(QStringLiteral("PAI_EMPR"))->setAsInteger(57);
        empre.fieldByName(QStringLiteral("BMP_REPO"))->setAsBytes(appsrv::demo::demoLogoPng());
        empre.post();
        empre.setRemoteServer(&server);

        TDtmGnLibre lib;
        lib.gStCodUsua = QStringLiteral("DEMO");
        lib.gStCodProg = QStringLiteral("NBpDecom");
        lib.gStTituloRpt = QStringLiteral("Reporte de Errores");
        lib.gStRptDefinicion = QString();
        lib.gSmCodigoEmpresa = 1;
        lib.InicLog();
        lib.GrabarLogCli(rtl::Variant(101), QStringLiteral("La fecha de proceso es anterior al "
                                                           "último cierre de nómina"));
        lib.GrabarLogCli(rtl::Variant(QStringLiteral("SEL")),
                         QStringLiteral("La selección incluye préstamos de otra compañía"));
        lib.GrabarLogQ2Cli(QStringLiteral("El proceso terminó con errores"));
        const QString pdf = out.filePath(QStringLiteral("sample-error-report.pdf"));
        lib.RptErrores->setFixedMoment(QDateTime(QDate(2024, 3, 15), QTime(10, 42, 7)));
        lib.RptErrores->setSink(std::make_unique<report::PdfSink>(pdf));
        lib.GenerarRptError(4711, &empre, false);

        // First page at 100 dpi.
        const int dpi = 100;
        const auto& pages = lib.RptErrores->prepared();
        QImage page(int(pages.pageSize.width() / 25.4 * dpi),
                    int(pages.pageSize.height() / 25.4 * dpi), QImage::Format_RGB32);
        page.setDotsPerMeterX(int(dpi / 0.0254));
        page.setDotsPerMeterY(int(dpi / 0.0254));
        page.fill(Qt::white);
        {
            QPainter p(&page);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            report::paintPage(p, pages.pages.front());
        }
        const QString png = out.filePath(QStringLiteral("sample-error-report.png"));
        if (!page.convertToFormat(QImage::Format_RGB888).save(png, "PNG", 9))
            throw rtl::EInOutError(QStringLiteral("No se pudo escribir %1").arg(png));
        std::printf("%s\n%s\n", qPrintable(pdf), qPrintable(png));
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
