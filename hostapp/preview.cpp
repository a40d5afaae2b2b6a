// --preview: what the run would do with the batch's selection, date and amount, from the
// server's preview (DtsPBpPrevia), which writes nothing.
#include <cmath>
#include <cstdio>
#include <memory>

#include "host/data/sclientdataset.h"
#include "host/remote/sdcomconnection.h"
#include "hostapp/batchmode.h"
#include "hostapp/commands.h"
#include "hostapp/csvfile.h"
#include "rtl/convert.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "rtl/formatdatetime.h"
#include "rtl/formatfloat.h"

namespace hostapp {

namespace {

// Limits only the console table; the counts, the total and the CSV file still take in the rows
// past it.
constexpr int kShownRows = 20;

// Converts to the locale's 8-bit encoding and flushes at once, so the text does not wait in
// stdio's buffer when stdout is a pipe or a file.
void print(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

QString money(double v)
{
    return rtl::formatFloat(QStringLiteral("#,##0.00"), v);
}

QString statusName(const QString& code)
{
    if (code == QLatin1String("A"))
        return QStringLiteral("se aplicaría");
    if (code == QLatin1String("P"))
        return QStringLiteral("ya aplicado");
    // A code that is neither A nor P reads as refused, which agrees with the last branch of the
    // counting in previewDisbursement.
    return QStringLiteral("rechazado");
}

} // namespace

// Opens the provider with the four parameters, then walks the rows once, filling the console
// table, the counters and the optional CSV file together. Returns 1 when a conversion or the
// opening raises rtl::Exception, and 0 after the summary is printed, even if loans were refused.
int previewDisbursement(hostfw::SDCOMConnection& c, int company, const QStringList& criteria,
                        const QString& date, const QString& amount, const QString& csv)
{
    SClientDataSet rows;
    rows.setRemoteServer(&c);
    rows.setProviderName(QStringLiteral("DtsPBpPrevia"));
    // The conversions share the try with open(), so a malformed date or amount ends like a refusal
    // by the server: one message and a 1, before a CSV file is created.
    try {
        // A TDateTime counts days and keeps the time as the fraction, so floor leaves today at
        // midnight: 45000.75 becomes 45000.
        const TDateTime day = date.isEmpty() ? std::floor(rtl::now()) : rtl::strToDate(date);
        const rtl::Currency value = rtl::strToCurr(amount.isEmpty()
                                                       ? QString::fromLatin1(kDefaultAmount)
                                                       : amount);
        rows.params()
            .createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"))
            .setAsSmallInt(company);
        rows.params()
            .createParam(ftString, QStringLiteral("PST_TXT_SELE"))
            .setAsString(selectionText(criteria));
        rows.params().createParam(ftDateTime, QStringLiteral("PDT_FEC_PROC")).setAsDateTime(day);
        rows.params().createParam(ftCurrency, QStringLiteral("PCU_VAL_DESE")).setAsCurrency(value);
        rows.open();
    } catch (const rtl::Exception& e) {
        print(QStringLiteral("[Vista previa] ") + e.message() + u'\n');
        return 1;
    }
    const auto text = [&](const char* name) {
        return rows.fieldByName(QString::fromLatin1(name))->asString().trimmed();
    };
    const auto num = [&](const char* name) {
        return rows.fieldByName(QString::fromLatin1(name))->asFloat();
    };
    // Asked apart from the value so that a missing amount comes out as a blank in the table
    // instead of a figure.
    const auto null = [&](const char* name) {
        return rows.fieldByName(QString::fromLatin1(name))->isNull();
    };
    std::unique_ptr<CsvFile> file;
    // Without a path the pointer stays null, and that is what skips the later row and close calls.
    // These nine headings must keep the order of the values written in the loop.
    if (!csv.isEmpty()) {
        file = std::make_unique<CsvFile>(csv);
        file->row({QStringLiteral("Préstamo"), QStringLiteral("Empleado"), QStringLiteral("Nombre"),
                   QStringLiteral("Saldo anterior"), QStringLiteral("Saldo nuevo"),
                   QStringLiteral("Cuota anterior"), QStringLiteral("Cuota nueva"),
                   QStringLiteral("Estado"), QStringLiteral("Motivo")});
    }
    int loans = 0, applied = 0, refused = 0, paid = 0;
    double total = 0;
    QString table = QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                        .arg(QStringLiteral("Préstamo"), 10)
                        .arg(QStringLiteral("Empleado"), 12)
                        .arg(QStringLiteral("Saldo anterior"), 16)
                        .arg(QStringLiteral("Saldo nuevo"), 16)
                        .arg(QStringLiteral("Cuota nueva"), 12)
                        .arg(QStringLiteral("Estado / motivo"));
    for (rows.first(); !rows.eof(); rows.next()) {
        ++loans;
        const QString state = text("EST_PREV");
        if (state == QLatin1String("A")) {
            ++applied;
            // Only loans that would be applied count here, each by the change in its balance: from
            // 1000.00 to 1250.00 adds 250.00.
            total += num("SAL_PRNU") - num("SAL_PRES");
        } else if (state == QLatin1String("P")) {
            ++paid;
        } else {
            ++refused;
        }
        const QString reason = state == QLatin1String("R") ? text("TXT_MOTI") : statusName(state);
        // The reason goes in last because arg() replaces the lowest-numbered marker in the whole
        // text, so a "%1" inside a reason would be taken for a marker by a later arg(). The
        // employee code is formatted as a double without decimals, so a code above the range of
        // int keeps its digits.
        if (loans <= kShownRows)
            table += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                         .arg(int(num("RMT_PRES")), 10)
                         .arg(QString::number(num("COD_EMPL"), 'f', 0), 12)
                         .arg(money(num("SAL_PRES")), 16)
                         .arg(null("SAL_PRNU") ? QString() : money(num("SAL_PRNU")), 16)
                         .arg(null("VAL_CUNU") ? QString() : money(num("VAL_CUNU")), 12)
                         .arg(reason);
        // Outside the row limit, so the file gets the loans that the table leaves out.
        if (file)
            file->row({QString::number(int(num("RMT_PRES"))),
                       QString::number(num("COD_EMPL"), 'f', 0), text("NOM_EMPL"),
                       CsvFile::number(num("SAL_PRES"), null("SAL_PRES")),
                       CsvFile::number(num("SAL_PRNU"), null("SAL_PRNU")),
                       CsvFile::number(num("VAL_CUOT"), null("VAL_CUOT")),
                       CsvFile::number(num("VAL_CUNU"), null("VAL_CUNU")), statusName(state),
                       text("TXT_MOTI")});
    }
    if (file)
        file->close();
    // With 25 loans the table holds 20 and this line reports the other 5.
    if (loans > kShownRows)
        table += QStringLiteral("... (%1 préstamos más)\n").arg(loans - kShownRows);
    // The table is appended after the arg() chain, so percent signs in its reasons are not read as
    // markers.
    print(QStringLiteral("Vista previa (no se ha escrito nada): %1 préstamos seleccionados, %2 se "
                         "aplicarían por %3, %4 rechazados, %5 ya aplicados\n")
              .arg(loans)
              .arg(applied)
              .arg(money(total))
              .arg(refused)
              .arg(paid) +
          table + (csv.isEmpty() ? QString() : QStringLiteral("archivo: %1\n").arg(csv)));
    return 0;
}

} // namespace hostapp
