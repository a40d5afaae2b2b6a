/*
 * Lists a company's disbursements on stdout as one fixed-width table. printDisbursements opens the
 * provider for the company, reads the rows through small field readers and passes each state code
 * to outcomeName for its wording. The whole table is gathered in a string and written at the end,
 * so an exception while reading leaves no partial table behind.
 */
#include "hostapp/runlist.h"

#include <cstdio>

#include "host/data/sclientdataset.h"
#include "host/remote/sdcomconnection.h"
#include "rtl/formatdatetime.h"
#include "rtl/formatfloat.h"

namespace hostapp {

// Returns string literals, so the caller never frees them. They hold UTF-8 text, which is why
// printDisbursements decodes them with fromUtf8. An unlisted code gives "?".
const char* outcomeName(char state)
{
    switch (state) {
    case 'P':
        return "en ejecución";
    case 'T':
        return "terminado";
    case 'E':
        return "terminado con errores";
    case 'I':
        return "interrumpido";
    case 'R':
        return "rechazado";
    case 'X':
        return "reversado";
    default:
        return "?";
    }
}

int printDisbursements(hostfw::SDCOMConnection& connection, int company)
{
    SClientDataSet runs;
    runs.setRemoteServer(&connection);
    runs.setProviderName(QStringLiteral("DtsPBpDesem"));
    runs.params()
        .createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"))
        .setAsSmallInt(qint16(company));
    runs.open();
    const auto text = [&](const char* name) {
        return runs.fieldByName(QString::fromLatin1(name))->asString().trimmed();
    };
    const auto number = [&](const char* name) {
        return runs.fieldByName(QString::fromLatin1(name))->asInteger();
    };
    // A null date becomes an empty text, which the column width then pads. In this format "nn"
    // stands for minutes, as "mm" is the month.
    const auto when = [&](const char* name) {
        auto* f = runs.fieldByName(QString::fromLatin1(name));
        return f->isNull()
                   ? QString()
                   : rtl::formatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), f->asDateTime());
    };
    // Negative widths align to the left and positive ones to the right. Widths and order must
    // match those of the rows below, or the headings drift from their columns.
    QString out = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9\n")
                      .arg(QStringLiteral("Id"), 6)
                      .arg(QStringLiteral("Proceso"), -11)
                      .arg(QStringLiteral("Fecha"), -10)
                      .arg(QStringLiteral("Valor"), 14)
                      .arg(QStringLiteral("Usuario"), -8)
                      .arg(QStringLiteral("Inicio"), -16)
                      .arg(QStringLiteral("Resultado"), -21)
                      .arg(QStringLiteral("Aplicados"), 15)
                      .arg(QStringLiteral("Selección"));
    // The loop below does nothing on an empty set, so this line is then all that follows the
    // headings.
    if (runs.isEmpty())
        out += QStringLiteral("(la empresa %1 no tiene desembolsos registrados)\n").arg(company);
    for (runs.first(); !runs.eof(); runs.next()) {
        const int first = number("RMT_IPRO"), last = number("RMT_IPRU");
        const QString state = text("EST_DESE");
        // An empty state has no first character to read, so '?' stands in and falls to
        // outcomeName's default.
        QString outcome = QString::fromUtf8(outcomeName(state.isEmpty() ? '?'
                                                                        : state.at(0).toLatin1()));
        // For origin 12, a row of type V reads "reversión de 12, terminado", while another type
        // reads "terminado (repite 12)". An origin of 0 adds nothing to the latter.
        if (text("TIP_DESE") == QLatin1String("V"))
            outcome = QStringLiteral("reversión de %1, ").arg(number("RMT_DORI")) + outcome;
        else if (number("RMT_DORI") > 0)
            outcome += QStringLiteral(" (repite %1)").arg(number("RMT_DORI"));
        const QString selection = text("TXT_SELE");
        // Equal first and last run numbers print once, and 120 and 125 print as 120→125. left(10)
        // keeps only the date of "dd/mm/yyyy hh:nn". The selection is inserted last, so a percent
        // marker inside it is not replaced by a later arg().
        out += QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9\n")
                   .arg(number("RMT_DESE"), 6)
                   .arg(first == last ? QString::number(first)
                                      : QStringLiteral("%1→%2").arg(first).arg(last),
                        -11)
                   .arg(when("FEC_PROC").left(10), -10)
                   .arg(rtl::formatFloat(QStringLiteral("#,##0.00"),
                                         runs.fieldByName(QStringLiteral("VAL_DESE"))->asFloat()),
                        14)
                   .arg(text("COD_USUA"), -8)
                   .arg(when("HOR_INIC"), -16)
                   .arg(outcome, -21)
                   .arg(QStringLiteral("%1/%2, %3 err.")
                            .arg(number("NRO_APLI"))
                            .arg(number("NRO_SELE"))
                            .arg(number("NRO_ERRO")),
                        15)
                   .arg(selection.isEmpty() ? QStringLiteral("(todos los activos)") : selection);
    }
    std::fputs(out.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace hostapp
