// hostapp --batch as ./run.sh runs it on a machine without a display: a whole disbursement
// through the plug-in's window against the real server, its printed closing message and exit
// status, the bar drawn to the end, nothing but its own lines, the screenshots and the error
// report; dates, amounts and criteria it refuses; preview, export and reversal.
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/harness/server_process.h"

namespace {

// What one hostapp process left behind. An exit code of -1 means that it did not end by itself in
// time, or that it crashed, so it cannot be mistaken for the statuses 0, 1 and 3 that the tests
// expect.
struct Batch {
    int exitCode = -1;
    QString out, err;
};

// The server starts at the first call and serves the tests that follow in this process.
// Disbursements made by one test are therefore still there for the next, so a new test should pick
// a selection and amount of its own.
harness::DemoServerProcess& server()
{
    static harness::DemoServerProcess s(harness::DemoSize{400, 80});
    return s;
}

// Runs hostapp once to its end and collects both output streams. The session options are the same
// for each call and the caller's options follow them.
Batch batch(const QStringList& extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // the batch mode needs no screen
    env.remove(QStringLiteral("XDG_RUNTIME_DIR")); // as under a plain root shell
    // The password travels in the environment and not among the arguments, where a process listing
    // would show it.
    env.insert(QStringLiteral("CBP_PASSWORD"), harness::demoPassword());
    QProcess p;
    p.setProgram(QStringLiteral(CBP_BINARY_DIR "/bin/hostapp"));
    p.setArguments(QStringList{QStringLiteral("--batch"), QStringLiteral("--server"),
                               server().computerName(), QStringLiteral("--user"),
                               QStringLiteral("DEMO"), QStringLiteral("--company"),
                               QStringLiteral("1")} +
                   extra);
    p.setProcessEnvironment(env);
    p.start();
    // With its input closed the program reads end of file, so a question that waited for an answer
    // could not hold up the test.
    p.closeWriteChannel();
    Batch r;
    // The limit is two minutes. The second wait lets the killed process end before its QProcess is
    // destroyed, and the untouched result, -1 with empty output, goes back. A program that could
    // not be started ends up here too.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // exitCode() means nothing after a crash, so only a normal exit hands it on.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A run in which no loan fails: both numbers of the closing message have to agree, and the same
// number has to appear in the bar's last line.
TEST(HostAppBatch, WholeRunPrintsTheClosingMessage)
{
    ASSERT_TRUE(server().running());
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("ventana.png"));
    const QString end = dir.filePath(QStringLiteral("final.png"));
    const Batch r = batch({QStringLiteral("--where"), QStringLiteral("NUM_CUOT > 1"),
                           QStringLiteral("--amount"), QStringLiteral("2500"),
                           QStringLiteral("--screenshot"), png, QStringLiteral("--screenshot-end"),
                           end});
    // Both streams are added to the failure text, since the child process is gone and nothing else
    // tells what it did.
    EXPECT_EQ(0, r.exitCode) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(
        r.out.contains(QStringLiteral("[GESTION ADMON. REC. HUMANOS] ¿Realmente desea procesar "
                                      "los registros?")));
    const auto m = QRegularExpression(QStringLiteral("Registros procesados: (\\d+) de (\\d+)\n"
                                                     "Proceso Terminado Exitosamente.\n"))
                       .match(r.out);
    ASSERT_TRUE(m.hasMatch()) << r.out.toStdString();
    EXPECT_EQ(m.captured(1), m.captured(2));
    // Equal numbers alone would also fit a run over nothing, 0 de 0.
    EXPECT_GT(m.captured(1).toInt(), 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Tiempo Total de Proceso: ")));
    // The bar's last line, at the end of the run, comes right before the closing message.
    EXPECT_TRUE(r.out.contains(QStringLiteral("progreso: 100% (%1 de %1)\n[Desembolsos "
                                              "Complementarios] Tiempo Total de Proceso: ")
                                   .arg(m.captured(1))))
        << r.out.toStdString();
    // Only the run's own lines: none of Qt's warnings about its environment.
    for (const char* noise : {"XDG_RUNTIME_DIR", "This plugin does not support", "QStandardPaths"})
        EXPECT_FALSE(r.err.contains(QString::fromUtf8(noise))) << r.err.toStdString();
    for (const QString& file : {png, end}) {
        const QImage shot(file);
        EXPECT_FALSE(shot.isNull()) << file.toStdString();
        // 722 is the width that the base form's panel keeps, so a narrower picture would show a
        // window that was cut off.
        EXPECT_GE(shot.width(), 722);
    }
}

// The date is well formed, so the run is not refused at the start as in the test of refused input.
// It goes through its loans, these fail one by one, and the failures end up in the report.
TEST(HostAppBatch, FailingLoansGiveStatusThreeAndTheErrorReport)
{
    ASSERT_TRUE(server().running());
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("errores.pdf"));
    const Batch r = batch({QStringLiteral("--date"), QStringLiteral("01/01/1950"),
                           QStringLiteral("--where"), QStringLiteral("RMT_PRES <= 30"),
                           QStringLiteral("--error-report"), pdf});
    // Status 3 stands for a run that reached its end with errors, against 1 for input refused
    // before any run.
    EXPECT_EQ(3, r.exitCode) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Proceso Terminado con Errores. Ver Detalle.")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Error en la ejecución del hilo de Desembolso: ")));
    // A missing file has size 0, so this covers both that the report was written and that it has
    // content.
    EXPECT_GT(QFileInfo(pdf).size(), 1000);
}

// Each case is a separate hostapp process with one option changed, so the refusal can come only
// from that option.
TEST(HostAppBatch, RefusedInputEndsWithStatusOne)
{
    ASSERT_TRUE(server().running());
    struct Case {
        QStringList args;
        const char* printed;
    };
    // 31/02/2024 has the right form but is no calendar day, while 2024-03-15 is a real day in the
    // wrong form. An amount with a point or an exponent gets the same answer as 0. RMT_PRES < -1
    // is a valid criterion that selects nothing, and NO_EXISTE is a column the criteria do not
    // know.
    const Case cases[] = {
        {{QStringLiteral("--date"), QStringLiteral("31/02/2024")}, "Fecha de proceso no valida..."},
        {{QStringLiteral("--date"), QString()}, "Fecha de proceso no valida..."},
        {{QStringLiteral("--date"), QStringLiteral("2024-03-15")}, "Fecha de proceso no valida..."},
        {{QStringLiteral("--amount"), QStringLiteral("0")},
         "Debe asignar un valor a desembolsar mayor a 0..."},
        {{QStringLiteral("--amount"), QString()},
         "Debe asignar un valor a desembolsar mayor a 0..."},
        {{QStringLiteral("--amount"), QStringLiteral("12.5")},
         "Debe asignar un valor a desembolsar mayor a 0..."},
        {{QStringLiteral("--amount"), QStringLiteral("1e6")},
         "Debe asignar un valor a desembolsar mayor a 0..."},
        {{QStringLiteral("--where"), QStringLiteral("RMT_PRES < -1")},
         "No ha seleccionado registros para procesar"},
        {{QStringLiteral("--where"), QStringLiteral("NO_EXISTE = 1")}, "criterio no reconocido"},
    };
    for (const Case& c : cases) {
        const Batch r = batch(c.args);
        // The expected text is attached to each failure below, which tells the cases apart in the
        // log.
        SCOPED_TRACE(c.printed);
        EXPECT_EQ(1, r.exitCode);
        // The streams are joined because the test leaves open on which of them a refusal is
        // printed.
        EXPECT_TRUE(QString(r.out + r.err).contains(QString::fromUtf8(c.printed)))
            << r.out.toStdString() << r.err.toStdString();
        // Without the line of counts no run took place, so the refusal came before the processing.
        EXPECT_FALSE(r.out.contains(QStringLiteral("Registros procesados")));
    }
}

// The disbursement's id after the closing message; the same batch again pays nothing, ends
// with status 3 and names the disbursement that stands; --runs lists both records.
TEST(HostAppBatch, TheSameRunAgainIsRefusedAndBothAreListed)
{
    ASSERT_TRUE(server().running());
    const QStringList run{QStringLiteral("--where"), QStringLiteral("RMT_PRES <= 40"),
                          QStringLiteral("--amount"), QStringLiteral("777")};
    const Batch first = batch(run);
    // The test stops here on failure, since the rest needs a first run that was really applied.
    ASSERT_EQ(0, first.exitCode) << first.out.toStdString() << first.err.toStdString();
    const QRegularExpression idLine(QStringLiteral("Identificador del desembolso: (\\d+)\n"));
    const auto a = idLine.match(first.out);
    ASSERT_TRUE(a.hasMatch()) << first.out.toStdString();
    EXPECT_GT(first.out.indexOf(a.captured(0)),
              first.out.indexOf(QStringLiteral("Proceso Terminado Exitosamente.")))
        << "after the closing message";

    const Batch again = batch(run);
    EXPECT_EQ(3, again.exitCode) << again.out.toStdString() << again.err.toStdString();
    EXPECT_TRUE(again.out
                    .contains(QStringLiteral("El desembolso %1 ya se aplicó").arg(a.captured(1))))
        << again.out.toStdString();
    EXPECT_TRUE(again.out.contains(QStringLiteral("Registros procesados: 0 de ")))
        << again.out.toStdString();
    // The refused run gets an identifier too, which is later used to find its own line in the
    // list.
    const auto b = idLine.match(again.out);
    ASSERT_TRUE(b.hasMatch()) << again.out.toStdString();

    const Batch list = batch({QStringLiteral("--runs")});
    EXPECT_EQ(0, list.exitCode) << list.out.toStdString() << list.err.toStdString();
    const QStringList lines = list.out.split(u'\n');
    // Finds the line of one run. The blank after the identifier keeps 4 from matching the line of
    // 41, and trimming allows for padding in front. An unknown identifier gives an empty string,
    // so the contains checks fail on it.
    const auto lineOf = [&](const QString& id) {
        for (const QString& l : lines)
            if (l.trimmed().startsWith(id + u' '))
                return l;
        return QString();
    };
    EXPECT_TRUE(lineOf(a.captured(1)).contains(QStringLiteral("terminado")))
        << list.out.toStdString();
    EXPECT_TRUE(lineOf(a.captured(1)).contains(QStringLiteral("RMT_PRES <= 40")))
        << list.out.toStdString();
    // The refused run's line points back to the one that stands: with 4 as the first identifier it
    // reads "rechazado (repite 4)".
    EXPECT_TRUE(lineOf(b.captured(1))
                    .contains(QStringLiteral("rechazado (repite %1)").arg(a.captured(1))))
        << list.out.toStdString();
}

// Preview, run, export, reversal and export of the reversal of one selection: the preview
// names what the run then pays, the files are CSV as spreadsheets read them, and the reversal
// ends with the run's closing message.
TEST(HostAppBatch, PreviewRunExportReverse)
{
    ASSERT_TRUE(server().running());
    QTemporaryDir dir;
    // The option is given twice, once for each end of the range 300 to 309. Preview and run share
    // this list, so both work on the same loans.
    const QStringList selection{QStringLiteral("--where"),  QStringLiteral("RMT_PRES >= 300"),
                                QStringLiteral("--where"),  QStringLiteral("RMT_PRES <= 309"),
                                QStringLiteral("--amount"), QStringLiteral("321")};
    const QString previewCsv = dir.filePath(QStringLiteral("previa.csv"));
    const Batch preview = batch(selection + QStringList{QStringLiteral("--preview"),
                                                        QStringLiteral("--csv"), previewCsv});
    ASSERT_EQ(0, preview.exitCode) << preview.out.toStdString() << preview.err.toStdString();
    EXPECT_TRUE(preview.out.contains(QStringLiteral("no se ha escrito nada")))
        << preview.out.toStdString();
    QFile file(previewCsv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file starts with the UTF-8 byte order mark, by which spreadsheets recognise the
    // encoding, and C3 A9 is the é of the heading. The escape ends there because the s that
    // follows is no hexadecimal digit.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF\"Pr\xC3\xA9stamo\",\"Empleado\""))
        << bytes.left(80).toStdString();
    // If the line is missing, the capture is empty and toInt gives 0, which the next check
    // reports.
    const int selected = QRegularExpression(QStringLiteral("(\\d+) préstamos seleccionados"))
                             .match(preview.out)
                             .captured(1)
                             .toInt();
    EXPECT_GT(selected, 0) << preview.out.toStdString();
    // Each line ends in CR LF, the last one included, so 10 selected loans give 11 line ends.
    EXPECT_EQ(bytes.count("\r\n"), selected + 1) << "a heading and a row per selected loan";

    const Batch run = batch(selection);
    // Status 3 is accepted as well, because single loans may fail; the steps after it need only
    // the run's identifier.
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 3) << run.out.toStdString();
    const auto id = QRegularExpression(QStringLiteral("Identificador del desembolso: (\\d+)\n"))
                        .match(run.out)
                        .captured(1);
    ASSERT_FALSE(id.isEmpty()) << run.out.toStdString();

    const QString exportCsv = dir.filePath(QStringLiteral("pagado.csv"));
    const Batch exported = batch({QStringLiteral("--export"), id, QStringLiteral("--csv"),
                                  exportCsv});
    ASSERT_EQ(0, exported.exitCode) << exported.out.toStdString() << exported.err.toStdString();
    // The export has to write as many loans as the preview selected, also when the run ended with
    // status 3.
    EXPECT_TRUE(exported.out.contains(QStringLiteral("%1 préstamos escritos").arg(selected)))
        << exported.out.toStdString();

    const Batch reverse = batch({QStringLiteral("--reverse"), id});
    EXPECT_EQ(0, reverse.exitCode) << reverse.out.toStdString() << reverse.err.toStdString();
    // The question is printed with the identifier filled in, and the reversal goes on although
    // standard input is closed.
    EXPECT_TRUE(reverse.out.contains(QStringLiteral("¿Realmente desea reversar el desembolso %1?")
                                         .arg(id)))
        << reverse.out.toStdString();
    EXPECT_TRUE(reverse.out.contains(QStringLiteral("Proceso Terminado Exitosamente.")))
        << reverse.out.toStdString();
    // The reversal is a record with its own identifier, printed under a different label than a
    // disbursement's, and that identifier can be exported in the same way.
    const auto reversal =
        QRegularExpression(QStringLiteral("Identificador de la reversión: (\\d+)\n"))
            .match(reverse.out)
            .captured(1);
    ASSERT_FALSE(reversal.isEmpty()) << reverse.out.toStdString();
    const Batch again = batch({QStringLiteral("--export"), reversal, QStringLiteral("--csv"),
                               dir.filePath(QStringLiteral("reversado.csv"))});
    EXPECT_EQ(0, again.exitCode) << again.out.toStdString();

    // The list ties the reversal to the run it undoes by that run's identifier, not by its own.
    const Batch list = batch({QStringLiteral("--runs")});
    EXPECT_TRUE(list.out.contains(QStringLiteral("reversión de %1").arg(id)))
        << list.out.toStdString();
}

} // namespace
