#pragma once

#include <map>
#include <vector>

#include <QProcessEnvironment>
#include <QString>

namespace appserver {

// One setting of the server: a long option, the same key in the configuration file and
// NBPDECOM_<KEY> in the environment (upper case, '-' as '_').
struct SettingSpec {
    QString name;
    QString valueName; // empty: a switch (true when given; false, no, off or 0 in a file)
    QString help;
    bool reloadable = false; // re-read from the configuration file on SIGHUP
};

// Where a value came from, in precedence order: a flag beats the environment, which beats the
// file.
enum class SettingSource { File, Environment, CommandLine };

struct SettingValue {
    QString value;
    SettingSource source = SettingSource::File;
    QString origin; // "--port", "NBPDECOM_PORT", "/etc/nbpdecom/nbpdecom.conf:12"
};

using SettingValues = std::map<QString, SettingValue>; // by setting name

// The environment variable of a setting: "log-level" -> "NBPDECOM_LOG_LEVEL".
QString environmentName(const QString& setting);

// "key = value" lines; blank lines and lines starting with '#' or ';' are skipped; a value may
// be quoted ("..." or '...') to keep its blanks. A key that is not in specs, a line without
// '=', a key given twice or a file that cannot be read raises UsageError naming file and line.
SettingValues readConfigFile(const QString& path, const std::vector<SettingSpec>& specs);

// The NBPDECOM_* variables of env; one that names no setting raises UsageError (a misspelt
// name is never ignored). NBPDECOM_CONFIG (the file itself) is left to the caller.
SettingValues readEnvironment(const QProcessEnvironment& env,
                              const std::vector<SettingSpec>& specs);

// file, then env, then flags, each replacing what the one before gave.
SettingValues layered(const SettingValues& file, const SettingValues& env,
                      const SettingValues& flags);

// A switch's text as a Boolean (true, yes, on, 1 / false, no, off, 0, any case); raises
// UsageError naming origin otherwise.
bool switchValue(const SettingValue& v, const QString& name);

} // namespace appserver
