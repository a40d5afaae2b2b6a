#include "hostapp/options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include "rtl/errors.h"
#include "rtl/inifile.h"

namespace hostapp {

namespace {

// Section of the INI file that holds the session.
const QString kSection = QStringLiteral("Sesion");

struct Key {
    const char* option; // command-line option
    const char* iniKey; // key in [Sesion]
    QString Options::*field;
    const char* valueName;
    const char* help;
};

const Key kKeys[] = {
    {"server", "Servidor", &Options::server, "host:port", "Application-server computer"},
    {"protocol", "Protocolo", &Options::protocol, "name", "Protocol (DCOM)"},
    {"user", "Usuario", &Options::user, "code", "User code"},
    {"company", "Empresa", &Options::company, "code", "Company code"},
    {"alias", "Alias", &Options::alias, "name", "Database connection alias"},
    {"params", "Parametros", &Options::params, "text", "Host parameter string"},
    {"version-date", "VersionFecha", &Options::versionDate, "text",
     "Client version and date, \"version;date\""},
    {"plugin", "Plugin", &Options::plugin, "file",
     "The plug-in library (default: libCBpDecom.so next to the executable or in ../lib)"},
};

void addOptions(QCommandLineParser& p)
{
    p.setApplicationDescription(QStringLiteral(
        "Host of the CBpDecom process plug-in: signs in, loads the plug-in and shows its window.\n"
        "The password comes from the INI setting Clave, else the environment variable "
        "CBP_PASSWORD, else a prompt without echo when standard input is a terminal."));
    p.addHelpOption();
    p.addOption({QStringLiteral("ini"),
                 QStringLiteral("INI file with a [Sesion] section (Servidor, Protocolo, Usuario, "
                                "Empresa, Alias, Parametros, VersionFecha, Plugin, Clave)"),
                 QStringLiteral("file")});
    for (const Key& k : kKeys)
        p.addOption({QString::fromUtf8(k.option), QString::fromUtf8(k.help),
                     QString::fromUtf8(k.valueName)});
    p.addOption({QStringLiteral("screenshot"),
                 QStringLiteral("Save the window to this PNG file once it is shown, then quit "
                                "(with --batch: the window during the run)"),
                 QStringLiteral("file")});
    p.addOption({QStringLiteral("batch"),
                 QStringLiteral("Run one disbursement without anyone at the screen: select the "
                                "loans, type the date and amount, press Accept, answer the "
                                "confirmation with Yes, show the progress and print every "
                                "message. Exit status 0 on success, 3 when the run ended with "
                                "errors, 1 when it could not run")});
    p.addOption({QStringLiteral("where"),
                 QStringLiteral("Batch: a selection criterion \"COLUMN OP VALUE\" on a column of "
                                "BP_EMPRE (OP one of = <> < > <= >= LIKE); repeat to AND several; "
                                "none: every active loan of the company"),
                 QStringLiteral("criterion")});
    p.addOption({QStringLiteral("date"),
                 QStringLiteral("Batch: process date, dd/mm/yyyy (default: today)"),
                 QStringLiteral("date")});
    p.addOption({QStringLiteral("amount"),
                 QStringLiteral("Batch: whole amount to disburse per loan (default: 100000)"),
                 QStringLiteral("amount")});
    p.addOption({QStringLiteral("runs"),
                 QStringLiteral("Batch: list the company's recent disbursements (id, run numbers, "
                                "date, amount, user, outcome, counts, selection) instead of "
                                "running one")});
    p.addOption({QStringLiteral("error-report"),
                 QStringLiteral("Batch: after a run with errors, save the error report to this "
                                "PDF file"),
                 QStringLiteral("file")});
    addDisbursementCommandOptions(p);
}

} // namespace

QString usage()
{
    QCommandLineParser p;
    addOptions(p);
    return p.helpText();
}

Options parseOptions(const QStringList& args)
{
    QCommandLineParser p;
    addOptions(p);
    if (!p.parse(args))
        throw rtl::Exception(p.errorText() + QLatin1Char('\n') + p.helpText());
    Options o;
    if (p.isSet(QStringLiteral("help"))) {
        o.mode = Mode::Help;
        return o;
    }
    if (!p.positionalArguments().isEmpty())
        throw rtl::Exception(QStringLiteral("Argumento no esperado: ") +
                             p.positionalArguments().first() + QLatin1Char('\n') + p.helpText());

    if (p.isSet(QStringLiteral("ini"))) {
        o.iniFile = p.value(QStringLiteral("ini"));
        if (!QFileInfo(o.iniFile).isFile())
            throw rtl::Exception(QStringLiteral("No existe el archivo de configuración ") +
                                 o.iniFile);
        const rtl::IniFile ini(o.iniFile);
        for (const Key& k : kKeys) {
            const QString key = QString::fromUtf8(k.iniKey);
            if (ini.valueExists(kSection, key))
                o.*(k.field) = ini.readString(kSection, key, QString());
        }
        o.hasPasswordSetting = ini.valueExists(kSection, QStringLiteral("Clave"));
        if (o.hasPasswordSetting)
            o.passwordSetting = ini.readString(kSection, QStringLiteral("Clave"), QString());
        // A relative plug-in path in the file is relative to the file.
        if (!o.plugin.isEmpty() && QFileInfo(o.plugin).isRelative())
            o.plugin = QFileInfo(o.iniFile).absoluteDir().filePath(o.plugin);
    }
    for (const Key& k : kKeys) {
        const QString name = QString::fromUtf8(k.option);
        if (p.isSet(name))
            o.*(k.field) = p.value(name);
    }
    o.screenshot = p.value(QStringLiteral("screenshot"));
    if (p.isSet(QStringLiteral("batch")))
        o.mode = Mode::Batch;
    o.criteria = p.values(QStringLiteral("where"));
    o.date = p.value(QStringLiteral("date"));
    o.amount = p.value(QStringLiteral("amount"));
    o.errorReport = p.value(QStringLiteral("error-report"));
    o.listRuns = p.isSet(QStringLiteral("runs"));
    if (o.listRuns && o.mode != Mode::Batch)
        throw rtl::Exception(QStringLiteral("--runs va con --batch"));
    o.command = readDisbursementCommand(p, o.mode == Mode::Batch);

    if (o.server.isEmpty())
        throw rtl::Exception(QStringLiteral("Falta el servidor de aplicaciones (--server)"));
    if (o.user.isEmpty())
        throw rtl::Exception(QStringLiteral("Falta el usuario (--user)"));
    if (o.company.isEmpty())
        throw rtl::Exception(QStringLiteral("Falta la empresa (--company)"));
    return o;
}

} // namespace hostapp
