#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include "rtl/export.h"

namespace rtl {

// Locale values the pattern engines and conversions read. Month and day names default to
// Spanish, the language of the workstations the system serves.
struct CBP_EXPORT FormatSettings {
    QChar dateSeparator = u'/';
    QChar timeSeparator = u':';
    QChar decimalSeparator = u'.';
    QChar thousandSeparator = u',';
    QString shortDateFormat = QStringLiteral("dd/mm/yyyy");
    QString longDateFormat = QStringLiteral("dddd, d' de 'mmmm' de 'yyyy");
    QString shortTimeFormat = QStringLiteral("hh:nn");
    QString longTimeFormat = QStringLiteral("hh:nn:ss");
    QString timeAMString = QStringLiteral("a.m.");
    QString timePMString = QStringLiteral("p.m.");
    QStringList shortMonthNames; // 12 entries, January first
    QStringList longMonthNames;
    QStringList shortDayNames; // 7 entries, Sunday first
    QStringList longDayNames;
    int twoDigitYearCenturyWindow = 50;

    FormatSettings();
};

// The process-wide settings (the runtime's global FormatSettings); tests may change them.
CBP_EXPORT FormatSettings& formatSettings();

} // namespace rtl
