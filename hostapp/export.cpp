// --export ID --csv FILE: a disbursement's (or a reversal's) loans from DtsPBpMvdes.
#include <cstdio>

#include "host/data/sclientdataset.h"
#include "host/remote/sdcomconnection.h"
#include "hostapp/commands.h"
#include "hostapp/csvfile.h"
#include "rtl/errors.h"

namespace hostapp {

namespace {

// The match is exact, so the caller trims the code first; an empty or other code falls through to
// "no aplicado".
QString statusName(const QString& code)
{
    if (code == QLatin1String("V"))
        return QStringLiteral("aplicado");
    if (code == QLatin1String("R"))
        return QStringLiteral("aplicado y reversado");
    if (code == QLatin1String("X"))
        return QStringLiteral("reversado");
    return QStringLiteral("no aplicado");
}

} // namespace

// Opens the provider's rows for one company and id, then writes a CSV line per row. A failed open
// is printed and returns 1; a failure of the file leaves as rtl::Exception.
int exportDisbursement(hostfw::SDCOMConnection& c, int company, int id, const QString& csv)
{
    SClientDataSet rows;
    rows.setRemoteServer(&c);
    rows.setProviderName(QStringLiteral("DtsPBpMvdes"));
    try {
        rows.params()
            .createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"))
            .setAsSmallInt(company);
        rows.params().createParam(ftInteger, QStringLiteral("PIN_RMT_DESE")).setAsInteger(id);
        rows.open();
    } catch (const rtl::Exception& e) {
        std::fputs(
            (QStringLiteral("[Exportación] ") + e.message() + u'\n').toLocal8Bit().constData(),
            stdout);
        return 1;
    }
    const auto field = [&](const char* name) {
        return rows.fieldByName(QString::fromLatin1(name));
    };
    // Created only after the query succeeded, because opening truncates: a failed query leaves an
    // earlier file of that name untouched.
    CsvFile file(csv);
    file.row({QStringLiteral("Préstamo"), QStringLiteral("Empleado"), QStringLiteral("Nombre"),
              QStringLiteral("Saldo anterior"), QStringLiteral("Saldo nuevo"),
              QStringLiteral("Cuota anterior"), QStringLiteral("Cuota nueva"),
              QStringLiteral("Estado"), QStringLiteral("Error")});
    int count = 0;
    for (rows.first(); !rows.eof(); rows.next()) {
        ++count;
        // Passes the null flag along, so a Null amount becomes an empty field and not 0.00.
        const auto amount = [&](const char* name) {
            return CsvFile::number(field(name)->asFloat(), field(name)->isNull());
        };
        // COD_EMPL goes through a double with no decimals, so a code above the 32-bit range, such
        // as 12345678901, prints in full.
        file.row({QString::number(field("RMT_PRES")->asInteger()),
                  QString::number(field("COD_EMPL")->asFloat(), 'f', 0),
                  field("NOM_EMPL")->asString().trimmed(), amount("SAL_ANTE"), amount("SAL_NUEV"),
                  amount("VCU_ANTE"), amount("VCU_NUEV"),
                  statusName(field("EST_MOVI")->asString().trimmed()),
                  field("TXT_ERRO")->asString().trimmed()});
    }
    // Closed before the message, so a failed last write raises instead of reporting success.
    file.close();
    // The path is filled in last, so a %1 or %2 inside it is not taken for a placeholder.
    std::fputs(QStringLiteral("Desembolso %1: %2 préstamos escritos en %3\n")
                   .arg(id)
                   .arg(count)
                   .arg(csv)
                   .toLocal8Bit()
                   .constData(),
               stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace hostapp
