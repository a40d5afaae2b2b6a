/*
 * Declares the batch command switches, reads them into one DisbursementCommand and builds the
 * selection text. The options must be added before the parser runs, since the reader looks them up
 * by the same names. The reader throws on a contradictory combination, so a returned command names
 * at most one action.
 */
#include <QCommandLineParser>

#include "hostapp/commands.h"
#include "rtl/errors.h"

namespace hostapp {

void addDisbursementCommandOptions(QCommandLineParser& p)
{
    p.addOption({QStringLiteral("preview"),
                 QStringLiteral("Lote: muestra lo que haría el desembolso de --where, --date y "
                                "--amount, préstamo por préstamo, sin escribir nada")});
    p.addOption({QStringLiteral("reverse"),
                 QStringLiteral("Lote: reversa el desembolso con este identificador, préstamo por "
                                "préstamo"),
                 QStringLiteral("id")});
    p.addOption({QStringLiteral("export"),
                 QStringLiteral("Lote: escribe en el archivo de --csv los préstamos del desembolso "
                                "(o de la reversión) con este identificador"),
                 QStringLiteral("id")});
    p.addOption({QStringLiteral("csv"),
                 QStringLiteral("Lote: el archivo CSV de --preview o --export (UTF-8 con BOM, ';' "
                                "entre campos cuando el separador decimal es ',')"),
                 QStringLiteral("archivo")});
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
        // Text, 0, negatives and numbers too large for an int all raise, so a 0 in the result can
        // only mean the option was not given.
        if (!ok || v <= 0)
            throw rtl::Exception(QStringLiteral("--%1 espera el número de un desembolso: %2")
                                     .arg(option, p.value(option)));
        return v;
    };
    c.reverse = id("reverse");
    c.exportId = id("export");
    // any() does not look at csv, so a lone --csv outside batch mode needs its own test.
    if ((c.any() || !c.csv.isEmpty()) && !batch)
        throw rtl::Exception(QStringLiteral("--preview, --reverse, --export y --csv van con "
                                            "--batch"));
    // Each command given counts as 1: --preview with --reverse 7 adds up to 2 and is refused.
    if (int(c.preview) + int(c.reverse > 0) + int(c.exportId > 0) > 1)
        throw rtl::Exception(QStringLiteral("--preview, --reverse y --export no van juntos"));
    if (c.exportId > 0 && c.csv.isEmpty())
        throw rtl::Exception(QStringLiteral("--export necesita --csv ARCHIVO"));
    // Catches --csv alone and --csv with --reverse; --preview without a file passes.
    if (!c.csv.isEmpty() && !c.preview && c.exportId == 0)
        throw rtl::Exception(QStringLiteral("--csv va con --preview o --export"));
    return c;
}

QString selectionText(const QStringList& criteria)
{
    // Each criterion becomes a line of its own: " X > 5 " adds "AND X > 5", and an empty list
    // leaves just the active loans.
    QString text = QStringLiteral("SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'");
    for (const QString& c : criteria)
        text += QStringLiteral("\nAND ") + c.trimmed();
    return text;
}

} // namespace hostapp
