// --reverse ID: Reversar on a connection of its own in a worker thread (as the window runs
// Procesar), while this thread shows the progress from the reversal's registry row.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include <unistd.h>

#include "host/app/globals.h"
#include "host/app/tapplication.h"
#include "host/data/sclientdataset.h"
#include "host/remote/sdcomconnection.h"
#include "host/ui/dialogs.h"
#include "hostapp/commands.h"
#include "rtl/errors.h"

namespace hostapp {

namespace {

void print(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

// A connection to the same server as the form's, signed in as the form's session.
std::unique_ptr<hostfw::SDCOMConnection> signedInCopy(hostfw::SDCOMConnection& form, int company)
{
    // The copy must be a separate object with its own sign-in, because the worker's call occupies
    // it for the whole reversal while the form's connection serves the progress reads.
    auto c = std::make_unique<hostfw::SDCOMConnection>();
    c->setComputerName(form.computerName());
    c->setServerGUID(form.serverGUID());
    c->setServerName(form.serverName());
    c->setSServerGUID(form.sServerGUID());
    c->setSServerName(form.sServerName());
    c->setSPublicKeyToken(form.sPublicKeyToken());
    c->setPort(form.port());
    c->setUseTls(form.useTls());
    c->setCaFile(form.caFile());
    c->open();
    // The server receives these values by position, so their order is part of the call.
    rtl::Variant login = rtl::Variant::arrayOf({rtl::Variant(gStAliasCnx),
                                                rtl::Variant(gStCodiUsua),
                                                rtl::Variant(gStPassUsua),
                                                rtl::Variant(gStTipoUsuario), rtl::Variant(company),
                                                rtl::Variant(gStNombProg), rtl::Variant(gStDirIP),
                                                rtl::Variant(gStProtocolo),
                                                rtl::Variant(QStringLiteral("N"))});
    // Bounds 0 to -1 make an array with no elements.
    rtl::Variant output = rtl::Variant::createArray(0, -1);
    rtl::Variant text{QString()};
    // A result other than 0 is a refused sign-in. The exception reaches the worker's outer catch,
    // which turns it into a result of -1 with this text.
    if (c->appServer().call(QStringLiteral("ProgramLogin"), login, output, text).toInt() != 0)
        throw rtl::Exception(QStringLiteral("Error al iniciar sesión: ") + text.toStringOrEmpty());
    return c;
}

} // namespace

// Asks for confirmation, starts the worker, polls the progress until the worker sets done, then
// joins it and reports. Returns 0 on success, 3 when records failed, and 1 when the user declines
// or the reversal could not run or ended with another error.
int reverseDisbursement(hostfw::SDCOMConnection& c, int company, int id)
{
    if (hostfw::showDialog(hostfw::DialogKind::Confirmation, QStringLiteral("Reversión"),
                           QStringLiteral("¿Realmente desea reversar el desembolso %1?").arg(id),
                           {hostfw::DialogButton::Yes, hostfw::DialogButton::No}) !=
        hostfw::DialogButton::Yes)
        return 1;
    // Both ends of the elapsed time come from the server's clock, so a difference from this
    // machine's clock does not distort it. Read before the thread exists, so an exception here
    // leaves no thread to join.
    const TDateTime started = c.appServer().call(QStringLiteral("BuscarFechaServidor")).toDate();
    std::atomic<bool> done{false};
    // The worker writes these plain variables without a lock; this thread reads them only after
    // join(), which makes the writes visible. Only done is shared while both run.
    int result = 1;
    int total = 0, processed = 0, failed = 0, reversal = 0;
    QString error;
    std::thread worker([&] {
        try {
            auto own = signedInCopy(c, company);
            rtl::Variant in = rtl::Variant::arrayOf({rtl::Variant(company),
                                                     rtl::Variant(gInSessionID), rtl::Variant(id)});
            rtl::Variant out = rtl::Variant::createArray(0, -1);
            rtl::Variant text{QString()};
            result = own->appServer().call(QStringLiteral("Reversar"), in, out, text).toInt();
            error = text.toStringOrEmpty();
            // The reply is read by position from its lower bound: total, failed, processed, and
            // the reversal's number in the sixth place. A shorter reply leaves all four at 0, and
            // the zero reversal number is reported below as a failure to start.
            if (out.isArray() && out.arraySize() >= 6) {
                const int lo = out.arrayLowBound();
                total = out.at(lo).toInt();
                failed = out.at(lo + 1).toInt();
                processed = out.at(lo + 2).toInt();
                reversal = out.at(lo + 5).toInt();
            }
            // A failure to close is swallowed here; otherwise the outer catch would replace the
            // outcome of a finished reversal with -1.
            try {
                own->close();
            } catch (const rtl::Exception&) {
            }
        } catch (const rtl::Exception& e) {
            result = -1;
            error = e.message();
        }
        // Set after both the normal path and the caught exception, since the polling loop ends
        // only when it sees this flag.
        done = true;
    });
    // The bar from the registry row of the session's run number, as a run shows it.
    SClientDataSet registro;
    registro.setRemoteServer(&c);
    registro.setProviderName(QStringLiteral("DtsPGnRgpro"));
    registro.params()
        .createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"))
        .setAsSmallInt(company);
    registro.params()
        .createParam(ftInteger, QStringLiteral("PIN_RMT_IPRO"))
        .setAsInteger(gInSessionID);
    const bool tty = ::isatty(STDOUT_FILENO) == 1;
    // Starts at -1 so that the first reading is printed even at 0%.
    int lastTenth = -1;
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        try {
            // The dataset is closed and opened again to fetch the row's current figures.
            registro.close();
            registro.open();
            // The row may not be there yet. continue goes back to the test of done, so a reversal
            // that never writes one still ends the loop.
            if (registro.isEmpty())
                continue;
            const int all = registro.fieldByName(QStringLiteral("NUM_RGPR"))->asInteger();
            const int now = registro.fieldByName(QStringLiteral("NRO_REGI"))->asInteger();
            // Keeps the division below from dividing by zero while the total is not known.
            if (all <= 0)
                continue;
            // Widened to 64 bits before multiplying: now * 100 would overflow an int once now
            // passes 21,474,836.
            const int pct = int(qint64(now) * 100 / all);
            // On a terminal the carriage return redraws one line. Otherwise a line is written only
            // when the tenth changes: 37% gives 3, so 38% prints nothing and 40% prints again.
            if (tty)
                print(QStringLiteral("\r%1% %2/%3").arg(pct, 3).arg(now).arg(all));
            else if (pct / 10 != lastTenth) {
                lastTenth = pct / 10;
                print(QStringLiteral("progreso: %1% (%2 de %3)\n").arg(pct).arg(now).arg(all));
            }
        } catch (const rtl::Exception&) {
            // read again on the next tick
        }
    }
    // Must come before the results are read and before the function returns, because destroying a
    // joinable std::thread terminates the process.
    worker.join();
    if (tty)
        print(QStringLiteral("\n"));
    // Negative covers both an exception in the worker and a negative code from the server.
    if (result < 0) {
        hostfw::showDialog(hostfw::DialogKind::Error, QStringLiteral("Reversión"),
                           QStringLiteral("Error en la ejecución de la reversión: ") + error);
        return 1;
    }
    if (reversal == 0) {
        hostfw::showDialog(hostfw::DialogKind::Error, QStringLiteral("Reversión"),
                           QStringLiteral("Error al iniciar la reversión: ") + error);
        return 1;
    }
    const TDateTime ended = c.appServer().call(QStringLiteral("BuscarFechaServidor")).toDate();
    // The difference is in days, and 86400 turns it into seconds: 0.0425 days is 3672 seconds,
    // shown as 01:01:12. Rounding keeps a floating-point result just under a whole second from
    // losing it.
    const int seconds = int(std::llround((ended - started) * 86400.0));
    QString message = QStringLiteral("Tiempo Total de Proceso: %1:%2:%3\rRegistros procesados: "
                                     "%4 de %5\r")
                          .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                          .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                          .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                          .arg(processed)
                          .arg(total);
    int rc = 0;
    if (result != 0 || failed > 0) {
        message += QStringLiteral("Proceso Terminado con Errores. Ver Detalle.\r") + error;
        hostfw::showDialog(hostfw::DialogKind::Error, QStringLiteral("Reversión"), message);
        // Failed records take precedence over the call's own error code.
        rc = failed > 0 ? 3 : 1;
    } else {
        message += QStringLiteral("Proceso Terminado Exitosamente.");
        hostfw::showDialog(hostfw::DialogKind::Information, QStringLiteral("Reversión"), message);
    }
    print(QStringLiteral("Identificador de la reversión: %1\n").arg(reversal));
    return rc;
}

} // namespace hostapp
