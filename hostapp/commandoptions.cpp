#include <QCommandLineParser>

#include "hostapp/commands.h"
#include "rtl/errors.h"

namespace hostapp {

void addDisbursementCommandOptions(QCommandLineParser& p)
{
    p.addOption({QStringLiteral("preview"),
                 QStringLiteral("Batch: show what the disbursement of --where, --date and "
                                "--amount would do, loan by loan, writing nothing")});
    p.addOption({QStringLiteral("reverse"),
                 QStringLiteral("Batch: reverse the disbursement with this id, loan by loan"),
                 QStringLiteral("id")});
    p.addOption({QStringLiteral("export"),
                 QStringLiteral("Batch: write the loans of the disbursement (or reversal) with "
                                "this id to the --csv file"),
                 QStringLiteral("id")});
    p.addOption({QStringLiteral("csv"),
                 QStringLiteral("Batch: the CSV file of --preview or --export (UTF-8 with BOM, "
                                "';' between fields when the decimal separator is ',')"),
                 QStringLiteral("file")});
}

DisbursementCommand readDisbursementCommand(const QCommandLineParser& p, bool batch)
{
    DisbursementCommand c;
    c.preview = p.isSet(QStringLiteral("preview"));
    c.csv = p.value(QStringLiteral("csv"));
    const auto id = [&](const char* name) {
        const QString option = QString::fromLatin1(name);
        if (!p.isSet(option))
            return 0;
        bool ok = false;
        const int v = p.value(option).toInt(&ok);
        if (!ok || v <= 0)
            throw rtl::Exception(QStringLiteral("--%1 espera el número de un desembolso: %2")
                                     .arg(option, p.value(option)));
        return v;
    };
    c.reverse = id("reverse");
    c.exportId = id("export");
    if ((c.any() || !c.csv.isEmpty()) && !batch)
        throw rtl::Exception(QStringLiteral("--preview, --reverse, --export y --csv van con "
                                            "--batch"));
    if (int(c.preview) + int(c.reverse > 0) + int(c.exportId > 0) > 1)
        throw rtl::Exception(QStringLiteral("--preview, --reverse y --export no van juntos"));
    if (c.exportId > 0 && c.csv.isEmpty())
        throw rtl::Exception(QStringLiteral("--export necesita --csv ARCHIVO"));
    if (!c.csv.isEmpty() && !c.preview && c.exportId == 0)
        throw rtl::Exception(QStringLiteral("--csv va con --preview o --export"));
    return c;
}

QString selectionText(const QStringList& criteria)
{
    QString text = QStringLiteral("SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'");
    for (const QString& c : criteria)
        text += QStringLiteral("\nAND ") + c.trimmed();
    return text;
}

} // namespace hostapp
