/*
 * Reads the server's settings from a file and from the environment and merges them with the
 * command line's. Both readers check names against the same specs and record each value's origin,
 * which later error texts quote. layered then joins the three maps by setting name, and
 * switchValue interprets the text of a switch when it is asked for.
 */
#include "appserver/core/settings.h"

#include <algorithm>

#include <QFile>

#include "appserver/core/exit_status.h"

namespace appserver {

namespace {

const SettingSpec* find(const std::vector<SettingSpec>& specs, const QString& name)
{
    const auto it = std::find_if(specs.begin(), specs.end(),
                                 [&](const SettingSpec& s) { return s.name == name; });
    // Points into specs, so it is valid only while that vector lives unchanged.
    return it == specs.end() ? nullptr : &*it;
}

QString unquoted(const QString& value)
{
    // Two characters at least, or a lone quote would count as both its opening and its closing
    // one.
    if (value.size() >= 2 &&
        ((value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) ||
         (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

QString environmentName(const QString& setting)
{
    return QStringLiteral("NBPDECOM_") + QString(setting).replace(QLatin1Char('-'), u'_').toUpper();
}

SettingValues readConfigFile(const QString& path, const std::vector<SettingSpec>& specs)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw UsageError(QStringLiteral("No se puede leer el archivo de configuración %1: %2")
                             .arg(path, f.errorString()));
    SettingValues out;
    int lineNumber = 0;
    while (!f.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        const QString where = QStringLiteral("%1:%2").arg(path).arg(lineNumber);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Zero is refused too: "= 5" has a separator but no key.
        if (eq <= 0)
            throw UsageError(QStringLiteral("%1: se espera clave = valor").arg(where));
        const QString key = line.left(eq).trimmed();
        if (!find(specs, key))
            throw UsageError(QStringLiteral("%1: clave desconocida «%2»").arg(where, key));
        // The earlier line number is what follows the last colon of the origin, so
        // "/etc/a.conf:12" gives 12 and colons within the path do no harm.
        if (out.count(key))
            throw UsageError(QStringLiteral("%1: la clave «%2» ya se dio en la línea %3")
                                 .arg(where, key, out[key].origin.section(u':', -1)));
        // The first '=' alone separates: "a = b=c" gives "b=c". Blanks are trimmed before the
        // quotes come off, so those inside the quotes stay.
        out[key] = SettingValue{unquoted(line.mid(eq + 1).trimmed()), SettingSource::File, where};
    }
    return out;
}

SettingValues readEnvironment(const QProcessEnvironment& env, const std::vector<SettingSpec>& specs)
{
    SettingValues out;
    const QString prefix = QStringLiteral("NBPDECOM_");
    for (const QString& name : env.keys()) {
        if (!name.startsWith(prefix) || name == QLatin1String("NBPDECOM_CONFIG"))
            continue;
        // Compared in the direction setting to variable, because the way back is ambiguous: a '_'
        // may stand for '-' or for itself.
        const auto it = std::find_if(specs.begin(), specs.end(), [&](const SettingSpec& s) {
            return environmentName(s.name) == name;
        });
        if (it == specs.end())
            throw UsageError(QStringLiteral("Variable de entorno desconocida: %1").arg(name));
        out[it->name] = SettingValue{env.value(name), SettingSource::Environment, name};
    }
    return out;
}

SettingValues layered(const SettingValues& file, const SettingValues& env,
                      const SettingValues& flags)
{
    SettingValues out = file;
    // The order of the layers is the precedence. A port of 80 in the file, 81 in the environment
    // and 82 as a flag ends as 82, with the flag's origin.
    for (const auto* layer : {&env, &flags})
        for (const auto& [k, v] : *layer)
            out[k] = v;
    return out;
}

bool switchValue(const SettingValue& v, const QString& name)
{
    const QString t = v.value.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("on") ||
        t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("off") ||
        t == QLatin1String("0"))
        return false;
    throw UsageError(QStringLiteral("Valor no válido para %1 (%2): %3; se espera true o false")
                         .arg(name, v.origin, v.value));
}

} // namespace appserver
