/*
 * Maps Windows configuration paths onto a local folder and reads two workstation settings through
 * that mapping. Each lookup works out the root again, then nubiroPath walks down from it one
 * component at a time, letting matchEntry settle the spelling. VersionMSSQL and FechaServidor
 * build their ini reader on every call, so neither keeps a value between calls.
 */
#include "gnlibre/config.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "gnlibre/UGnLibre.h"
#include "rtl/errors.h"
#include "rtl/formatdatetime.h"
#include "rtl/inifile.h"

namespace gnlibre {
namespace {

// Function-local, so the string is built on first use, whatever the order of static
// initialisation.
QString& overrideRoot()
{
    static QString root;
    return root;
}

// The entry of `folder` whose name equals `name` ignoring case; the exact spelling wins.
QString matchEntry(const QDir& folder, const QString& name)
{
    if (folder.exists(name))
        return name;
    // Hidden and system entries are listed too, since a component may name one of them.
    const QStringList entries = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                 QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    return name;
}

} // namespace

QString configRoot()
{
    if (!overrideRoot().isEmpty())
        return overrideRoot();
    const QString env = qEnvironmentVariable("CBP_NUBIRO_ROOT");
    if (!env.isEmpty())
        return env;
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/nubiro");
}

void setConfigRoot(const QString& folder)
{
    overrideRoot() = folder;
}

QString nubiroPath(const QString& windowsPath)
{
    // Either slash works and doubled ones collapse: "c:\nubiro\version\textos.ini" gives four
    // parts, and the first two stand for the root.
    QStringList parts = QString(windowsPath).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
    if (parts.size() < 2 || parts.at(0).compare(u"C:", Qt::CaseInsensitive) != 0 ||
        parts.at(1).compare(u"Nubiro", Qt::CaseInsensitive) != 0)
        throw rtl::EInOutError(QStringLiteral("Ruta fuera de la carpeta de configuración: ") +
                               windowsPath);
    QDir dir(configRoot());
    QString path = dir.path();
    for (qsizetype i = 2; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        // A ".." would otherwise climb out of the configuration root.
        if (part == u"." || part == u"..")
            throw rtl::EInOutError(QStringLiteral("Ruta no válida: ") + windowsPath);
        // Matches inside the folder resolved so far, so parents must be settled before their
        // children.
        path += u'/' + matchEntry(QDir(path), part);
    }
    return path;
}

} // namespace gnlibre

qint16 TDtmGnLibre::VersionMSSQL() const
{
    const rtl::IniFile ini(gnlibre::nubiroPath(QStringLiteral("c:\\nubiro\\version\\textos.ini")));
    const int value = ini.readInteger(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), 65);
    // Keeps the low 16 bits and reads them as signed: 70000 becomes 4464, 40000 becomes -25536.
    return static_cast<qint16>(static_cast<quint16>(value & 0xFFFF));
}

QString TDtmGnLibre::FechaServidor(TDateTime pDTFecha) const
{
    const rtl::IniFile ini(gnlibre::nubiroPath(QString::fromLatin1(gnlibre::kTextosIni)));
    const QString pattern = ini.readString(QStringLiteral("FormatoFechaServidor"),
                                           QStringLiteral("Formato"), QString());
    // A missing key and an empty value both end here.
    if (pattern.isEmpty())
        throw rtl::Exception(
            QStringLiteral("No se ha configurado un formato para fecha de servidor"));
    return rtl::formatDateTime(pattern, pDTFecha);
}
