/*
 * Supplies the host program's path; without an override it comes from QCoreApplication, so the
 * application object must already exist.
 */
#include "gnlibre/exename.h"

#include <QCoreApplication>

namespace gnlibre {
namespace {

QString& overrideName()
{
    static QString name;
    return name;
}

} // namespace

QString hostExeName()
{
    if (!overrideName().isEmpty())
        return overrideName();
    return QCoreApplication::applicationFilePath();
}

void setHostExeName(const QString& path)
{
    overrideName() = path;
}

} // namespace gnlibre
