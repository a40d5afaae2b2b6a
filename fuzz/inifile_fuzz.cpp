// The INI reader: the input is the file. The first line names the section and key to read.

#include <unistd.h>

#include <QFile>

#include "fuzz/fuzz_input.h"
#include "rtl/inifile.h"

namespace {

// The process id in the name keeps fuzzers running side by side from overwriting each other's
// file.
const QString& scratchPath()
{
    static const QString path = QStringLiteral("/tmp/cbp-inifile-fuzz-%1.ini").arg(getpid());
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        // The enclosing block closes the file, and so flushes it, before IniFile opens the same
        // path.
        QFile f(scratchPath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    cbpfuzz::Input in(data, size);
    const QString first = in.line();
    const qsizetype eq = first.indexOf(u'=');
    // "General=Servidor" splits into section and key. Without '=' the whole line is the section
    // and the key is "key".
    const QString section = first.left(eq < 0 ? first.size() : eq).trimmed();
    const QString key = eq < 0 ? QStringLiteral("key") : first.mid(eq + 1).trimmed();

    const rtl::IniFile ini(scratchPath());
    const bool exists = ini.valueExists(section, key);
    if (exists && !ini.sectionExists(section))
        cbpfuzz::broken("a key exists in a section that does not");
    // A control character serves as a default that is easy to recognise when a missing key returns
    // it.
    const QString value = ini.readString(section, key, QStringLiteral("\x01"));
    if (!exists && value != QStringLiteral("\x01"))
        cbpfuzz::broken("a missing key did not give the default");
    // These results are not checked; the calls only run the conversions over arbitrary text.
    ini.readInteger(section, key, -7);
    ini.readBool(section, key, true);
    ini.readString(QStringLiteral("General"), QStringLiteral("Servidor"), QString());
    return 0;
}
