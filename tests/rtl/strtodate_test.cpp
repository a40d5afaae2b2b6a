// Date text to date-time by the short date format: d/m/y, m/d/y and y/m/d orders, two-number
// dates in the current year, the two-digit year window, other separators and refused texts.
#include <gtest/gtest.h>

#include <QDate>
#include <QString>

#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "rtl/formatdatetime.h"
#include "rtl/formatsettings.h"

namespace {

// Checks how date text is read under a short date format, and which texts are refused. The
// settings helper builds the format and separator for a case, and parsed runs strToDate and turns
// the number back into a QDate for comparison. The main table sends each text through both
// tryStrToDate and strToDate, so the two must agree on what they accept. Expected dates that
// depend on today are worked out from currentYear, so the tables stay valid as years pass.
int currentYear()
{
    return QDate::currentDate().year();
}

// The separator is set on its own and is not taken from the format text, so a row must give both.
// Other settings, such as the two-digit year window, keep their defaults.
rtl::FormatSettings settings(const char* shortDateFormat, QChar separator = u'/')
{
    rtl::FormatSettings fs;
    fs.shortDateFormat = QString::fromLatin1(shortDateFormat);
    fs.dateSeparator = separator;
    return fs;
}

QDate parsed(const QString& text, const rtl::FormatSettings& fs)
{
    return rtl::toQDate(rtl::strToDate(text, fs));
}

struct Row {
    const char* format;
    QChar separator;
    const char* text;
    QDate expected; // invalid: the text must be refused
};

TEST(StrToDate, Table)
{
    const int cy = currentYear();
    // The number of digits decides how a year is read: "024" has three and is the year 24 as
    // written, while five digits are refused. One separator may follow the third number, but not
    // the second. With two numbers the year is left out and the other parts keep their order, so
    // "03/05" under yyyy/mm/dd is 5 March. In the 'mes' row the quoted m must be skipped, or the
    // month would be read first.
    const Row rows[] = {
        // Day, month, year
        {"dd/mm/yyyy", u'/', "05/03/2024", QDate(2024, 3, 5)},
        {"dd/mm/yyyy", u'/', "5/3/2024", QDate(2024, 3, 5)},
        {"dd/mm/yyyy", u'/', " 5 / 3 / 2024 ", QDate(2024, 3, 5)},
        {"dd/mm/yyyy", u'/', "05/03/2024/", QDate(2024, 3, 5)},
        {"dd/mm/yyyy", u'/', "31/12/9999", QDate(9999, 12, 31)},
        {"dd/mm/yyyy", u'/', "01/01/0001", QDate(1, 1, 1)},
        {"dd/mm/yyyy", u'/', "29/02/2024", QDate(2024, 2, 29)},
        {"dd/mm/yyyy", u'/', "05/03/0024", QDate(24, 3, 5)}, // four digits: as written
        {"dd/mm/yyyy", u'/', "05/03/024", QDate(24, 3, 5)},
        {"dd/mm/yyyy", u'/', "0005/03/2024", QDate(2024, 3, 5)},
        {"dd/mm/yyyy", u'/', "5/3", QDate(cy, 3, 5)},
        {"dd/mm/yyyy", u'/', "31/12", QDate(cy, 12, 31)},
        // Refused
        {"dd/mm/yyyy", u'/', "31/02/2024", {}},
        {"dd/mm/yyyy", u'/', "30/02/2024", {}},
        {"dd/mm/yyyy", u'/', "29/02/2023", {}},
        {"dd/mm/yyyy", u'/', "31/04/2024", {}},
        {"dd/mm/yyyy", u'/', "00/03/2024", {}},
        {"dd/mm/yyyy", u'/', "05/13/2024", {}},
        {"dd/mm/yyyy", u'/', "05/00/2024", {}},
        {"dd/mm/yyyy", u'/', "05/03/00000", {}},
        {"dd/mm/yyyy", u'/', "05/03/12345", {}},
        {"dd/mm/yyyy", u'/', "31/02", {}},
        {"dd/mm/yyyy", u'/', "", {}},
        {"dd/mm/yyyy", u'/', "   ", {}},
        {"dd/mm/yyyy", u'/', "05", {}},
        {"dd/mm/yyyy", u'/', "05/", {}},
        {"dd/mm/yyyy", u'/', "05//2024", {}},
        {"dd/mm/yyyy", u'/', "01/01/", {}}, // a separator after two numbers wants a third
        {"dd/mm/yyyy", u'/', "05/03/2024 10:00", {}},
        {"dd/mm/yyyy", u'/', "05/03/2024x", {}},
        {"dd/mm/yyyy", u'/', "x05/03/2024", {}},
        {"dd/mm/yyyy", u'/', "+5/03/2024", {}},
        {"dd/mm/yyyy", u'/', "05-03-2024", {}},
        {"dd/mm/yyyy", u'/', "05.03.2024", {}},
        {"dd/mm/yyyy", u'/', "5 de marzo", {}},
        // Month, day, year
        {"mm/dd/yyyy", u'/', "03/05/2024", QDate(2024, 3, 5)},
        {"m/d/yy", u'/', "12/31/2020", QDate(2020, 12, 31)},
        {"mm/dd/yyyy", u'/', "3/5", QDate(cy, 3, 5)},
        {"mm/dd/yyyy", u'/', "13/05/2024", {}},
        {"mm/dd/yyyy", u'/', "31/12/2024", {}},
        // Year, month, day
        {"yyyy/mm/dd", u'/', "2024/03/05", QDate(2024, 3, 5)},
        {"yyyy-mm-dd", u'-', "2024-03-05", QDate(2024, 3, 5)},
        {"yyyy/mm/dd", u'/', "03/05", QDate(cy, 3, 5)},
        {"yyyy/mm/dd", u'/', "05/03/2024", {}},
        // Other separators
        {"dd-mm-yyyy", u'-', "05-03-2024", QDate(2024, 3, 5)},
        {"dd-mm-yyyy", u'-', "05/03/2024", {}},
        {"dd.mm.yyyy", u'.', "5.3.2024", QDate(2024, 3, 5)},
        {"dd.mm.yyyy", u'.', "5.3.2024.", QDate(2024, 3, 5)},
        // The order comes from the first d, m or y letter outside quotes
        {"'mes' dd/mm/yyyy", u'/', "05/03/2024", QDate(2024, 3, 5)},
        {"", u'/', "03/05/2024", QDate(2024, 3, 5)}, // no letters: month first
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.format << " | " << r.text);
        const rtl::FormatSettings fs = settings(r.format, r.separator);
        const QString text = QString::fromLatin1(r.text);
        // A starting value that no row expects as its result, so a write to it on failure would
        // show.
        double out = -7;
        const bool ok = rtl::tryStrToDate(text, out, fs);
        EXPECT_EQ(ok, r.expected.isValid());
        if (r.expected.isValid()) {
            EXPECT_EQ(rtl::toQDate(out), r.expected);
            // Exact comparison works because a date without a time is a whole number, which a
            // double holds without error.
            EXPECT_EQ(out, rtl::fromQDate(r.expected)); // midnight
            EXPECT_EQ(parsed(text, fs), r.expected);
        } else {
            EXPECT_EQ(out, -7); // left untouched
            try {
                rtl::strToDate(text, fs);
                // Reached when strToDate returns instead of throwing; without it a wrongly
                // accepted text would pass this branch.
                ADD_FAILURE() << "no exception";
            } catch (const rtl::EConvertError& e) {
                // The message quotes the text as it was given, blanks included.
                EXPECT_EQ(e.message(), u'\'' + text + QStringLiteral("' is not a valid date"));
            }
        }
    }
}

TEST(StrToDate, TwoDigitYearsFallInTheCenturyWindow)
{
    const int cy = currentYear();
    const rtl::FormatSettings fs = settings("dd/mm/yyyy");
    // The window is the 100 years starting 50 years before the current year.
    for (int offset : {-50, -49, -1, 0, 1, 48, 49}) {
        const int year = cy + offset;
        const QString yy = QString::number(year % 100).rightJustified(2, u'0');
        EXPECT_EQ(parsed(QStringLiteral("05/03/") + yy, fs), QDate(year, 3, 5)) << yy.toStdString();
        // Without padding, the year 2005 is written "5" here and "05" above, and both must give
        // the same date.
        const QString y = QString::number(year % 100); // one digit is a short year too
        EXPECT_EQ(parsed(QStringLiteral("05/03/") + y, fs), QDate(year, 3, 5)) << y.toStdString();
    }

    rtl::FormatSettings ymd = settings("yy/mm/dd");
    EXPECT_EQ(parsed(QStringLiteral("%1/03/05").arg(cy % 100, 2, 10, QChar(u'0')), ymd),
              QDate(cy, 3, 5));

    // A window of 0: the current century.
    rtl::FormatSettings noWindow = settings("dd/mm/yyyy");
    noWindow.twoDigitYearCenturyWindow = 0;
    // Integer division drops the last two digits: 2024 / 100 * 100 is 2000. Without a window, "99"
    // then means 2099, even though that is far ahead.
    const int century = cy / 100 * 100;
    EXPECT_EQ(parsed(QStringLiteral("05/03/99"), noWindow), QDate(century + 99, 3, 5));
    EXPECT_EQ(parsed(QStringLiteral("05/03/00"), noWindow), QDate(century, 3, 5));
}

TEST(StrToDate, ProcessSettingsAreTheDefault)
{
    // With no settings argument the process-wide ones apply. The test counts on them being day
    // first with '/', which is why the year-first text with dashes is refused.
    EXPECT_EQ(rtl::strToDate(QStringLiteral("05/03/2024")), rtl::encodeDate(2024, 3, 5));
    EXPECT_THROW(rtl::strToDate(QStringLiteral("2024-03-05")), rtl::EConvertError);
    // What dateToStr writes, strToDate reads back.
    const double d = rtl::encodeDate(1999, 12, 31);
    // The date is a whole day, so nothing is lost when its text has no time part and the numbers
    // can be compared exactly.
    EXPECT_EQ(rtl::strToDate(rtl::dateToStr(d)), d);
}

} // namespace
