#pragma once

#include <QLocale>

#include "rtl/export.h"

class QCoreApplication;

namespace hostfw {

// The locale of the workstations the system serves: month and day names of the date picker,
// numbers shown by Qt's own widgets.
CBP_EXPORT QLocale spanishLocale();

// Qt's own texts (message-box buttons, context menus, the calendar, the print preview, the
// command-line parser) in Spanish from the system's Qt translations, and the Spanish locale
// as every widget's default. Call once per application object, before its first widget. The
// translator belongs to app. Returns false when the translation file is missing: the texts
// then stay in English.
CBP_EXPORT bool useSpanish(QCoreApplication& app);

} // namespace hostfw
