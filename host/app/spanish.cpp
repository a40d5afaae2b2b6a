#include "host/app/spanish.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace hostfw {

QLocale spanishLocale()
{
    return QLocale(QLocale::Spanish, QLocale::Colombia);
}

bool useSpanish(QCoreApplication& app)
{
    // Widgets read the default locale when they are made: it goes first.
    QLocale::setDefault(spanishLocale());
    auto* qt = new QTranslator(&app);
    if (!qt->load(spanishLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qt;
        return false;
    }
    return QCoreApplication::installTranslator(qt);
}

} // namespace hostfw
