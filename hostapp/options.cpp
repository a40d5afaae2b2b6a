/*
 * Turns the command line and an optional INI file into one Options value. Values are layered: the
 * defaults of Options come first, then the INI file, then the command line, and each layer
 * replaces only what it sets. A table ties each session setting to its option, its INI key and its
 * member, so registration and both layers loop over the same rows. The required settings are
 * checked last, when either source may have supplied them, and bad input leaves as rtl::Exception.
 */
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

// One session setting that both sources can give. With the row for user, Usuario=ana in the file
// sets Options::user to "ana", and --user eva on the command line then replaces it with "eva".
struct Key {
    const char* option; // command-line option
    const char* iniKey; // key in [Sesion]
    // A pointer to member, so the static table can name the target before an Options object
    // exists; o.*(k.field) applies it.
    QString Options::*field;
    const char* valueName;
    const char* help;
};

// A new row is enough to add a setting to the help, the INI file and the command line, provided
// its member is a QString. The texts are decoded as UTF-8 because of their accents.
const Key kKeys[] = {
    {"server", "Servidor", &Options::server, "equipo:puerto", "Servidor de aplicaciones"},
    {"protocol", "Protocolo", &Options::protocol, "nombre", "Protocolo (DCOM)"},
    {"user", "Usuario", &Options::user, "código", "Código del usuario"},
    {"company", "Empresa", &Options::company, "código", "Código de la empresa"},
    {"alias", "Alias", &Options::alias, "nombre", "Alias de la conexión a la base de datos"},
    {"params", "Parametros", &Options::params, "texto", "Cadena de parámetros del anfitrión"},
    {"version-date", "VersionFecha", &Options::versionDate, "texto",
     "Versión y fecha del cliente, \"versión;fecha\""},
    {"plugin", "Plugin", &Options::plugin, "archivo",
     "La biblioteca del complemento (por omisión: libCBpDecom.so junto al ejecutable o en "
     "../lib)"},
};

// Shared by usage() and parseOptions(), so the help lists exactly what is accepted. An option with
// a value name takes a value; one without, such as batch or runs, is a flag. The names must match
// the literals that parseOptions() looks up.
void addOptions(QCommandLineParser& p)
{
    p.setApplicationDescription(QStringLiteral(
        "Anfitrión del complemento de proceso CBpDecom: inicia la sesión, carga el complemento y "
        "muestra su ventana.\nLa clave sale del valor Clave del archivo INI, si no de la "
        "variable de entorno CBP_PASSWORD, si no se pregunta sin eco cuando la entrada estándar "
        "es una terminal."));
    // Qt's own help option describes itself in English and adds Qt's options.
    p.addOption({{QStringLiteral("h"), QStringLiteral("help")},
                 QStringLiteral("Muestra esta ayuda.")});
    p.addOption({QStringLiteral("ini"),
                 QStringLiteral("Archivo INI con una sección [Sesion] (Servidor, Protocolo, "
                                "Usuario, Empresa, Alias, Parametros, VersionFecha, Plugin, "
                                "Clave)"),
                 QStringLiteral("archivo")});
    for (const Key& k : kKeys)
        p.addOption({QString::fromUtf8(k.option), QString::fromUtf8(k.help),
                     QString::fromUtf8(k.valueName)});
    p.addOption({QStringLiteral("screenshot"),
                 QStringLiteral("Guarda la ventana en este archivo PNG cuando se muestra y "
                                "termina (con --batch: la ventana durante el proceso)"),
                 QStringLiteral("archivo")});
    p.addOption({QStringLiteral("screenshot-help"),
                 QStringLiteral("Pulsa Ayuda, guarda la ventana de la guía en este archivo PNG "
                                "y termina"),
                 QStringLiteral("archivo")});
    p.addOption({QStringLiteral("batch"),
                 QStringLiteral("Hace un desembolso sin nadie frente a la pantalla: selecciona "
                                "los préstamos, escribe la fecha y el valor, pulsa Aceptar, "
                                "responde Sí a la confirmación, muestra el avance e imprime "
                                "cada mensaje. Estado de salida 0 si terminó bien, 3 si terminó "
                                "con errores, 1 si no se pudo hacer")});
    p.addOption({QStringLiteral("where"),
                 QStringLiteral("Lote: un criterio de selección \"COLUMNA OP VALOR\" sobre una "
                                "columna de BP_EMPRE (OP: = <> < > <= >= LIKE); repetido, se "
                                "exigen todos; sin ninguno: todos los préstamos activos de la "
                                "empresa"),
                 QStringLiteral("criterio")});
    p.addOption({QStringLiteral("date"),
                 QStringLiteral("Lote: fecha de proceso, dd/mm/aaaa (por omisión: hoy)"),
                 QStringLiteral("fecha")});
    p.addOption({QStringLiteral("amount"),
                 QStringLiteral("Lote: valor entero a desembolsar por préstamo (por omisión: "
                                "100000)"),
                 QStringLiteral("valor")});
    p.addOption(
        {QStringLiteral("runs"),
         QStringLiteral("Lote: lista los desembolsos recientes de la empresa (identificador, "
                        "números de proceso, fecha, valor, usuario, resultado, cantidades, "
                        "selección) en lugar de ejecutar uno")});
    p.addOption({QStringLiteral("error-report"),
                 QStringLiteral("Lote: tras un proceso con errores, guarda el reporte de errores "
                                "en este archivo PDF"),
                 QStringLiteral("archivo")});
    p.addOption({QStringLiteral("screenshot-end"),
                 QStringLiteral("Lote: guarda la ventana en este archivo PNG después del mensaje "
                                "final"),
                 QStringLiteral("archivo")});
    // The options of the disbursement commands are declared elsewhere and read back by
    // readDisbursementCommand; both must work on the same parser.
    addDisbursementCommandOptions(p);
}

} // namespace

QString usage()
{
    // Needs a living QCoreApplication, since helpText() takes the program name from it.
    QCommandLineParser p;
    addOptions(p);
    return p.helpText();
}

Options parseOptions(const QStringList& args)
{
    QCommandLineParser p;
    addOptions(p);
    // parse() reports a bad option by returning false, where process() would print and exit the
    // program itself; the caller thus keeps control of the exit code.
    if (!p.parse(args))
        throw rtl::Exception(p.errorText() + QLatin1Char('\n') + p.helpText());
    Options o;
    // Returns before the required settings are checked, so --help works alone. An unknown option
    // beside it has already raised above.
    if (p.isSet(QStringLiteral("help"))) {
        o.mode = Mode::Help;
        return o;
    }
    if (!p.positionalArguments().isEmpty())
        throw rtl::Exception(QStringLiteral("Argumento no esperado: ") +
                             p.positionalArguments().first() + QLatin1Char('\n') + p.helpText());

    if (p.isSet(QStringLiteral("ini"))) {
        o.iniFile = p.value(QStringLiteral("ini"));
        // isFile() is false for a directory as well as for a missing path.
        if (!QFileInfo(o.iniFile).isFile())
            throw rtl::Exception(QStringLiteral("No existe el archivo de configuración ") +
                                 o.iniFile);
        const rtl::IniFile ini(o.iniFile);
        for (const Key& k : kKeys) {
            const QString key = QString::fromUtf8(k.iniKey);
            // An absent key leaves the member as it was, so protocol stays "DCOM" when the file
            // has no Protocolo.
            if (ini.valueExists(kSection, key))
                o.*(k.field) = ini.readString(kSection, key, QString());
        }
        // Presence is kept apart from the text because obtainPassword() goes by the flag: a
        // setting that is present is used even when empty, with no prompt.
        o.hasPasswordSetting = ini.valueExists(kSection, QStringLiteral("Clave"));
        if (o.hasPasswordSetting)
            o.passwordSetting = ini.readString(kSection, QStringLiteral("Clave"), QString());
        // A relative plug-in path in the file is relative to the file.
        if (!o.plugin.isEmpty() && QFileInfo(o.plugin).isRelative())
            o.plugin = QFileInfo(o.iniFile).absoluteDir().filePath(o.plugin);
    }
    // Runs after the INI block so that the command line wins, and after its path adjustment, so a
    // relative --plugin stays as typed and is not moved to the INI file's directory. isSet() also
    // holds for an empty value: --alias= clears an alias from the file.
    for (const Key& k : kKeys) {
        const QString name = QString::fromUtf8(k.option);
        if (p.isSet(name))
            o.*(k.field) = p.value(name);
    }
    // value() is empty for an option that was not given, and runGui() takes an empty path to mean
    // no picture.
    o.screenshot = p.value(QStringLiteral("screenshot"));
    o.screenshotHelp = p.value(QStringLiteral("screenshot-help"));
    if (p.isSet(QStringLiteral("batch")))
        o.mode = Mode::Batch;
    // values() keeps each repetition in order, where value() would return only the last one.
    o.criteria = p.values(QStringLiteral("where"));
    // Given empty is not the same as not given: an empty date or amount is typed as it is.
    if (p.isSet(QStringLiteral("date")))
        o.date = p.value(QStringLiteral("date"));
    if (p.isSet(QStringLiteral("amount")))
        o.amount = p.value(QStringLiteral("amount"));
    o.errorReport = p.value(QStringLiteral("error-report"));
    o.listRuns = p.isSet(QStringLiteral("runs"));
    // Refused outright, because the window mode has no list to show and the flag would otherwise
    // be silently ignored.
    if (o.listRuns && o.mode != Mode::Batch)
        throw rtl::Exception(QStringLiteral("--runs va con --batch"));
    o.screenshotEnd = p.value(QStringLiteral("screenshot-end"));
    // Read once the mode is settled, since the command reader is told whether this is a batch run.
    o.command = readDisbursementCommand(p, o.mode == Mode::Batch);

    // An empty value counts as missing, whichever source gave it: --server= fails here even if the
    // INI file names a server. Only the first missing setting is reported.
    if (o.server.isEmpty())
        throw rtl::Exception(QStringLiteral("Falta el servidor de aplicaciones (--server)"));
    if (o.user.isEmpty())
        throw rtl::Exception(QStringLiteral("Falta el usuario (--user)"));
    if (o.company.isEmpty())
        throw rtl::Exception(QStringLiteral("Falta la empresa (--company)"));
    return o;
}

} // namespace hostapp
