/*
 * Supplies the default locale values for formatting and parsing, and the one shared instance used
 * by callers that pass no settings of their own. The constructor fills just the month and day name
 * lists; separators, patterns and the century window take the defaults written in the struct.
 */
#include "rtl/formatsettings.h"

namespace rtl {

// The position carries the meaning: January and Sunday are at index 0, so entries may be reworded
// but not reordered or dropped.
FormatSettings::FormatSettings()
    : shortMonthNames{QStringLiteral("ene"), QStringLiteral("feb"), QStringLiteral("mar"),
                      QStringLiteral("abr"), QStringLiteral("may"), QStringLiteral("jun"),
                      QStringLiteral("jul"), QStringLiteral("ago"), QStringLiteral("sep"),
                      QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dic")},
      longMonthNames{QStringLiteral("enero"),      QStringLiteral("febrero"),
                     QStringLiteral("marzo"),      QStringLiteral("abril"),
                     QStringLiteral("mayo"),       QStringLiteral("junio"),
                     QStringLiteral("julio"),      QStringLiteral("agosto"),
                     QStringLiteral("septiembre"), QStringLiteral("octubre"),
                     QStringLiteral("noviembre"),  QStringLiteral("diciembre")},
      shortDayNames{QStringLiteral("dom"), QStringLiteral("lun"), QStringLiteral("mar"),
                    QStringLiteral("mié"), QStringLiteral("jue"), QStringLiteral("vie"),
                    QStringLiteral("sáb")},
      longDayNames{QStringLiteral("domingo"),   QStringLiteral("lunes"),  QStringLiteral("martes"),
                   QStringLiteral("miércoles"), QStringLiteral("jueves"), QStringLiteral("viernes"),
                   QStringLiteral("sábado")}
{
}

FormatSettings& formatSettings()
{
    // Built on the first call, so static initialisers elsewhere can already use it. Code that
    // changes fields while other threads read them must do its own locking.
    static FormatSettings settings;
    return settings;
}

} // namespace rtl
