// The date-time pattern language: every specifier, literals, separators and names from the
// format settings, m after h, the 12-hour markers, and dateToStr/timeToStr/dateTimeToStr.
#include <gtest/gtest.h>

#include <QString>

#include "rtl/datetime.h"
#include "rtl/formatdatetime.h"
#include "rtl/formatsettings.h"

namespace {

// Day, month, hour, minute, second and millisecond all differ, so a mixed-up specifier changes the
// text, and the single-digit fields show whether zero padding is applied.
const double kTue = rtl::encodeDateTime(2024, 3, 5, 13, 4, 9, 7); // martes, 13:04:09.007
const double kFri = rtl::encodeDateTime(2021, 1, 1, 0, 5, 6, 40); // viernes, 00:05:06.040
const double kXmas = rtl::encodeDateTime(2009, 12, 25, 9, 30, 0, 0);
const double kNoon = rtl::encodeDateTime(2024, 3, 5, 12, 0, 0, 0);
// With no time fraction, this value shows where the time part is left out of the output.
const double kDateOnly = rtl::encodeDate(2024, 3, 5);
// A one-digit year shows the padding to two and four digits.
const double kYear5 = rtl::encodeDate(5, 7, 4);

// One pattern applied to one value. Pattern and expected text are UTF-8.
struct PatternRow {
    const char* pattern;
    double value;
    const char* expected;
};

// An m run after h means minutes, even with four letters (hhmmmm gives 1304). Separators, spaces
// and quoted text keep that link, but another specifier or a bare letter such as x breaks it, so
// hh:nn:ss mm ends with month 03. A 12-hour marker changes every h in the pattern, including one
// written before it, and hour 0 prints as 12. In "h a am/pm" the first bare a is no marker, so h
// stays at 13. Pattern c leaves out the time when hour, minute and second are all zero.
const PatternRow kPatterns[] = {
    // Day
    {"d", kTue, "5"},
    {"dd", kTue, "05"},
    {"ddd", kTue, "mar"},
    {"dddd", kTue, "martes"},
    {"ddddd", kTue, "05/03/2024"},
    {"dddddd", kTue, "martes, 5 de marzo de 2024"},
    {"ddddddd", kTue, "martes, 5 de marzo de 2024"},
    {"dddd", kFri, "viernes"},
    {"ddd", kFri, "vie"},
    {"d", kXmas, "25"},
    // Month
    {"m", kTue, "3"},
    {"mm", kTue, "03"},
    {"mmm", kTue, "mar"},
    {"mmmm", kTue, "marzo"},
    {"mmmmm", kTue, "marzo"},
    {"mmmm", kXmas, "diciembre"},
    {"mmm", kFri, "ene"},
    // Year: one or two letters give two digits, more give four
    {"y", kTue, "24"},
    {"yy", kTue, "24"},
    {"yyy", kTue, "2024"},
    {"yyyy", kTue, "2024"},
    {"yyyyy", kTue, "2024"},
    {"yyyy", kYear5, "0005"},
    {"yy", kYear5, "05"},
    {"d/m/yy", kYear5, "4/7/05"},
    // Hour, minute, second, millisecond
    {"h", kTue, "13"},
    {"hh", kTue, "13"},
    {"hhh", kTue, "13"},
    {"h", kXmas, "9"},
    {"hh", kXmas, "09"},
    {"h", kFri, "0"},
    {"n", kTue, "4"},
    {"nn", kTue, "04"},
    {"nnn", kTue, "04"},
    {"s", kTue, "9"},
    {"ss", kTue, "09"},
    {"sss", kTue, "09"},
    {"z", kTue, "7"},
    {"zz", kTue, "07"},
    {"zzz", kTue, "007"},
    {"zzzz", kTue, "007"},
    {"zzz", kFri, "040"},
    {"z", kFri, "40"},
    // Nested formats
    {"t", kTue, "13:04"},
    {"tt", kTue, "13:04:09"},
    {"c", kTue, "05/03/2024 13:04:09"},
    {"", kTue, "05/03/2024 13:04:09"},
    {"c", kDateOnly, "05/03/2024"},
    {"c", kDateOnly + 7 / 86400000.0, "05/03/2024"}, // milliseconds alone do not show
    {"", kFri, "01/01/2021 00:05:06"},
    // Case-insensitive specifiers; a run is the same character as written
    {"DD/MM/YYYY HH:NN:SS.ZZZ", kTue, "05/03/2024 13:04:09.007"},
    {"DDDD", kTue, "martes"},
    {"Dd", kTue, "55"},
    {"C", kDateOnly, "05/03/2024"},
    {"T", kTue, "13:04"},
    // m (or mm) after h means minutes, with separators and literals in between
    {"hh:mm", kTue, "13:04"},
    {"h mm", kTue, "13 04"},
    {"hh'h'mm", kTue, "13h04"},
    {"h:m:s", kTue, "13:4:9"},
    {"HH:MM", kTue, "13:04"},
    {"mm/dd hh:mm", kTue, "03/05 13:04"},
    {"hh:nn:ss mm", kTue, "13:04:09 03"},
    {"hh x mm", kTue, "13 x 03"},
    {"hhmmmm", kTue, "1304"},
    // 12-hour clock
    {"h:nn am/pm", kTue, "1:04 pm"},
    {"h:nn AM/PM", kTue, "1:04 PM"},
    {"h:nn Am/Pm", kTue, "1:04 Pm"},
    {"hh:nn am/pm", kFri, "12:05 am"},
    {"hh:nn AM/PM", kXmas, "09:30 AM"},
    {"h am/pm", kNoon, "12 pm"},
    {"h a/p", kTue, "1 p"},
    {"h A/P", kFri, "12 A"},
    {"h ampm", kTue, "1 p.m."},
    {"h AMPM", kFri, "12 a.m."},
    {"am/pm h", kTue, "pm 1"},
    {"h 'am/pm'", kTue, "13 am/pm"},
    {"h a am/pm", kTue, "13 a pm"}, // the first unquoted a decides, as the runtime scans
    {"h:nn:ss am/pm h", kTue, "1:04:09 pm 1"},
    // Literals and other characters
    {"'Hoy es' dddd", kTue, "Hoy es martes"},
    {"\"d\"d", kTue, "d5"},
    {"dd 'de' mmmm", kTue, "05 de marzo"},
    {"'it''s'", kTue, "its"},
    {"'unclosed dd", kTue, "unclosed dd"},
    {"dd.mm.yyyy", kTue, "05.03.2024"},
    {"dd x", kTue, "05 x"},
    {"[dd]", kTue, "[05]"},
    {"'a \"b\" c'", kTue, "a \"b\" c"},
    // Negative values and values decoded past midnight
    {"dd/mm/yyyy hh:nn", -1.25, "29/12/1899 06:00"},
    {"dd/mm/yyyy hh:nn", 0, "30/12/1899 00:00"},
    {"dd/mm/yyyy hh:nn:ss.zzz", 45357.0 - 0.3 / 86400000.0, "06/03/2024 00:00:00.000"},
    // Out of the year range: zeros and no names rather than a fault
    {"dd/mm/yyyy", 1e7, "00/00/0000"},
    {"dddd mmmm", 1e7, " "},
};

TEST(FormatDateTime, PatternTable)
{
    // Default-constructed settings are passed explicitly, so the table does not depend on the
    // process-wide ones.
    const rtl::FormatSettings fs;
    for (const PatternRow& r : kPatterns) {
        EXPECT_EQ(rtl::formatDateTime(QString::fromUtf8(r.pattern), r.value, fs),
                  QString::fromUtf8(r.expected))
            << "pattern " << r.pattern << " value " << r.value;
    }
}

TEST(FormatDateTime, SpanishNamesByDefault)
{
    const rtl::FormatSettings fs;
    QStringList months;
    QStringList days;
    // The first of each month gives the twelve names in order. The slash in the pattern is printed
    // as the date separator, which joins the long and short forms.
    for (int m = 1; m <= 12; ++m)
        months << rtl::formatDateTime(QStringLiteral("mmmm/mmm"), rtl::encodeDate(2024, m, 1), fs);
    for (int d = 3; d <= 9; ++d) // 2024-03-03 was a Sunday
        days << rtl::formatDateTime(QStringLiteral("dddd/ddd"), rtl::encodeDate(2024, 3, d), fs);
    EXPECT_EQ(months.join(u' '),
              QStringLiteral("enero/ene febrero/feb marzo/mar abril/abr mayo/may junio/jun "
                             "julio/jul agosto/ago septiembre/sep octubre/oct noviembre/nov "
                             "diciembre/dic"));
    EXPECT_EQ(days.join(u' '), QStringLiteral("domingo/dom lunes/lun martes/mar miércoles/mié "
                                              "jueves/jue viernes/vie sábado/sáb"));
}

TEST(FormatDateTime, SettingsChangeSeparatorsFormatsAndNames)
{
    rtl::FormatSettings fs;
    // The separators replace '/' and ':' wherever these stand unquoted, including inside the
    // formats that c expands to. A slash within quotes stays as written.
    fs.dateSeparator = u'-';
    fs.timeSeparator = u'.';
    EXPECT_EQ(rtl::formatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), kTue, fs),
              QStringLiteral("05-03-2024 13.04"));
    EXPECT_EQ(rtl::formatDateTime(QStringLiteral("c"), kTue, fs),
              QStringLiteral("05-03-2024 13.04.09"));
    EXPECT_EQ(rtl::formatDateTime(QStringLiteral("'a/b' dd"), kTue, fs), QStringLiteral("a/b 05"));

    fs.dateSeparator = QChar(); // no separator at all
    EXPECT_EQ(rtl::formatDateTime(QStringLiteral("dd/mm/yyyy"), kTue, fs),
              QStringLiteral("05032024"));

    // A second object starts again from the defaults, so the separators changed above do not carry
    // over.
    rtl::FormatSettings us;
    us.shortDateFormat = QStringLiteral("m/d/yyyy");
    us.longTimeFormat = QStringLiteral("h:nn:ss AMPM");
    us.timeAMString = QStringLiteral("AM");
    us.timePMString = QStringLiteral("PM");
    // The list starts with January at index 0, so month 3 has to pick the third entry, March.
    us.longMonthNames = QStringList{"January",   "February", "March",    "April",
                                    "May",       "June",     "July",     "August",
                                    "September", "October",  "November", "December"};
    EXPECT_EQ(rtl::formatDateTime(QStringLiteral("c"), kTue, us),
              QStringLiteral("3/5/2024 1:04:09 PM"));
    EXPECT_EQ(rtl::formatDateTime(QStringLiteral("mmmm d"), kTue, us), QStringLiteral("March 5"));
    // dateToStr follows shortDateFormat and timeToStr follows longTimeFormat, which is why the
    // seconds and the PM marker appear.
    EXPECT_EQ(rtl::dateToStr(kTue, us), QStringLiteral("3/5/2024"));
    EXPECT_EQ(rtl::timeToStr(kTue, us), QStringLiteral("1:04:09 PM"));
}

TEST(FormatDateTime, NestedFormatsExpandOneLevelOnly)
{
    rtl::FormatSettings fs;
    // The outer ddddd expands to this format, and the ddddd found inside it yields nothing, so the
    // result is empty and the recursion ends.
    fs.shortDateFormat = QStringLiteral("ddddd"); // would name itself forever
    EXPECT_EQ(rtl::formatDateTime(QStringLiteral("ddddd"), kTue, fs), QString());
    fs.shortDateFormat = QStringLiteral("c");
    // The outer c writes date, space and time. Its date format is again c, whose own date and time
    // expand to nothing and leave just a space, hence two spaces before 13:04:09.
    EXPECT_EQ(rtl::formatDateTime(QStringLiteral("c"), kTue, fs), QStringLiteral("  13:04:09"));
}

TEST(FormatDateTime, ConvenienceFunctionsUseTheProcessSettings)
{
    // This is a reference to the settings shared by the whole process, so a change made here is
    // visible to any later caller. The first expectations also rely on it still holding the
    // defaults.
    rtl::FormatSettings& global = rtl::formatSettings();
    // A full copy, not a reference, so the old values survive the change below.
    const rtl::FormatSettings saved = global;
    EXPECT_EQ(rtl::dateToStr(kTue), QStringLiteral("05/03/2024"));
    EXPECT_EQ(rtl::timeToStr(kTue), QStringLiteral("13:04:09"));
    EXPECT_EQ(rtl::dateTimeToStr(kTue), QStringLiteral("05/03/2024 13:04:09"));
    EXPECT_EQ(rtl::dateTimeToStr(kDateOnly), QStringLiteral("05/03/2024"));
    // The functions called without settings must pick this up at once, which shows they read the
    // shared object on each call.
    global.shortDateFormat = QStringLiteral("yyyy-mm-dd");
    EXPECT_EQ(rtl::dateToStr(kTue), QStringLiteral("2024-03-05"));
    // Puts the shared settings back for the tests that follow. The checks above use EXPECT, which
    // carries on after a mismatch, so a failed comparison does not skip this line.
    global = saved;
}

} // namespace
