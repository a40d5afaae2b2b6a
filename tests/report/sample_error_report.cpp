// Writes the error report of a run over the demo data, fetched from the real server in this
// process: sample-error-report.pdf and its first page as sample-error-report.png, into the
// folder given as the first argument (docs/ by default).
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "gnlibre/UGnLibre.h"
#include "gnlibre/config.h"
#include "host/data/sclientdataset.h"
#include "host/report/pagepainter.h"
#include "rtl/errors.h"
#include "tests/report/demo_server.h"

namespace {

// Builds a sample report in one pass: it starts a demo server, picks four loans, logs messages
// about them under two threads, prints the run to PDF and paints the first prepared page again as
// a PNG. loanMessages() guarantees exactly four entries, which main() relies on when it indexes
// them. The log rows and client lines have to be in place, and the sink set, before the report is
// generated; the image comes after that, because it is drawn from the prepared pages. An
// rtl::Exception along the way ends the program with status 1.
struct LoanMessage {
    int loan;
    QString text;
};

// Messages about four loans of the first company in the demo data: two inactive, two active.
std::vector<LoanMessage> loanMessages(QSqlDatabase db)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The fixed order makes the choice of loans repeatable for the same data. The values are read
    // by position below: 0 RMT_PRES, 1 COD_EMPL, 2 NRO_CONT, 3 EST_PRES.
    if (!q.exec(QStringLiteral("SELECT RMT_PRES, COD_EMPL, NRO_CONT, EST_PRES FROM BP_EMPRE "
                               "WHERE COD_EMPR = 1 ORDER BY RMT_PRES")))
        throw rtl::EDatabaseError(QStringLiteral("No se pudieron leer los préstamos"));
    std::vector<LoanMessage> out;
    int active = 0;
    while (q.next() && out.size() < 4) {
        const bool isActive = q.value(3).toString() == QLatin1String("A");
        // Skips a loan whose kind already has two entries. With three taken and one of them
        // active, the inactive count is 3 - 1 = 2, so further inactive loans are passed over until
        // an active one turns up.
        if ((isActive ? active : int(out.size()) - active) == 2)
            continue;
        active += isActive;
        const QString contract = q.value(2).toString().trimmed();
        const QString employee = QString::number(q.value(1).toLongLong());
        QString text = isActive ? QStringLiteral("El valor a desembolsar supera el saldo del "
                                                 "préstamo %1 del empleado %2")
                                : QStringLiteral("El préstamo %1 del empleado %2 no está activo");
        // The two-argument arg() fills both places in one pass, so a percent sign inside the
        // contract text is not taken for a placeholder.
        out.push_back({q.value(0).toInt(), text.arg(contract, employee)});
    }
    // Also reached when the table has many loans but fewer than two of either kind.
    if (out.size() < 4)
        throw rtl::EDatabaseError(QStringLiteral("Los datos de demostración no tienen préstamos"));
    // One message long enough to wrap.
    out[0].text += QStringLiteral("; se omite del desembolso complementario y del cálculo de "
                                  "cuotas de esta corrida");
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plug-in. A value already in the environment wins, and offscreen lets the program run without
    // a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1])
                            : QStringLiteral(CBP_SOURCE_DIR "/docs"));
    try {
        // Declared ahead of the server, the databases and the module, so the folder is removed
        // only after they are gone.
        QTemporaryDir work;
        gnlibre::setConfigRoot(work.path());
        // The server seeds its new database itself (the CBP_DEMO_* settings apply).
        rpttest::DemoServer server;
        auto logDb = server.logDatabase();
        const QString user = rpttest::DemoServer::demoUser();
        const int run = 4711;

        TDtmGnLibre lib;
        lib.gStCodUsua = user;
        lib.gStTituloRpt = QStringLiteral("Reporte de Errores");
        lib.gStRptDefinicion = QString();
        const TDateTime fecha = rtl::encodeDate(2024, 3, 15);
        // Two threads of the run write their rows as the process does.
        const std::vector<LoanMessage> loans = loanMessages(server.db());
        // Selects thread 1 for the rows that follow; the second InicLog call moves the same module
        // to thread 2. Loans 0 to 2 therefore fall under thread 1 and loan 3 under thread 2.
        lib.InicLog(QStringLiteral("NBpDecom"), 1, run, logDb.get(), user, fecha, QString(), 1);
        for (int i = 0; i < 3; ++i)
            lib.GrabarLog(rtl::Variant(loans[i].loan), loans[i].text);
        lib.InicLog(QStringLiteral("NBpDecom"), 1, run, logDb.get(), user, fecha, QString(), 2);
        lib.GrabarLog(rtl::Variant(loans[3].loan), loans[3].text);
        lib.GrabarLogQ2(QStringLiteral("El hilo 2 terminó con errores"));
        lib.GrabarLogCli(rtl::Variant(101), QStringLiteral("La fecha de proceso es anterior al "
                                                           "último cierre de nómina"));
        lib.GrabarLogCli(rtl::Variant(QStringLiteral("SEL")),
                         QStringLiteral("La selección incluye préstamos de otra compañía"));
        lib.GrabarLogQ2Cli(QStringLiteral("El proceso terminó con errores"));

        auto connection = server.signIn(1, user, rpttest::DemoServer::demoPassword(),
                                        QStringLiteral("NBpDecom"));
        auto empre = rpttest::openCompany(*connection, 1);
        const QString pdf = out.filePath(QStringLiteral("sample-error-report.pdf"));
        // Pins the report's date and time, so the sample does not change with the clock.
        lib.RptErrores->setFixedMoment(QDateTime(QDate(2024, 3, 15), QTime(10, 42, 7)));
        lib.RptErrores->setSink(std::make_unique<report::PdfSink>(pdf));
        lib.GenerarRptError(run, empre.get(), false);

        // First page at 100 dpi.
        const int dpi = 100;
        const auto& pages = lib.RptErrores->prepared();
        // Millimetres to pixels: an A4 page of 210 by 297 mm would give 826 by 1169, the fractions
        // being dropped.
        QImage page(int(pages.pageSize.width() / 25.4 * dpi),
                    int(pages.pageSize.height() / 25.4 * dpi), QImage::Format_RGB32);
        // 100 dpi is 100 / 0.0254 = 3937 dots per metre. Qt scales fonts given in points by this
        // value, so it has to agree with the pixel size above.
        page.setDotsPerMeterX(int(dpi / 0.0254));
        page.setDotsPerMeterY(int(dpi / 0.0254));
        // A new QImage holds undefined pixels until it is filled.
        page.fill(Qt::white);
        {
            // The inner block ends the painter before the image is converted and saved.
            QPainter p(&page);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            report::paintPage(p, pages.pages.front());
        }
        const QString png = out.filePath(QStringLiteral("sample-error-report.png"));
        // For PNG, Qt takes a low quality number as strong compression, with no loss of pixels.
        // save() reports failure only by its result, so it is turned into an exception to reach
        // the error exit.
        if (!page.convertToFormat(QImage::Format_RGB888).save(png, "PNG", 9))
            throw rtl::EInOutError(QStringLiteral("No se pudo escribir %1").arg(png));
        std::printf("%s\n%s\n", qPrintable(pdf), qPrintable(png));
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
