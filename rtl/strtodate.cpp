/*
 * Parses date text in the field order and with the separator of the given format settings.
 * tryStrToDate takes the order from the short date format, reads two or three numbers through a
 * Scanner, completes a missing or short year from today's date and hands the parts to
 * tryEncodeDate, whose refusal also counts as failure. strToDate wraps it and turns failure into
 * EConvertError.
 */
#include "rtl/formatdatetime.h"

#include <QDate>

#include "rtl/errors.h"

namespace rtl {
namespace {

enum class DateOrder { MonthDayYear, DayMonthYear, YearMonthDay };

// The first d, m or y letter of the short date format decides; quoted text does not count.
DateOrder dateOrder(const QString& format)
{
    // The open quote mark, or null outside quotes. Only the same mark closes it, so an apostrophe
    // within double quotes is passed over.
    QChar quote;
    for (const QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        switch (c.unicode()) {
        case u'\'':
        case u'"':
            quote = c;
            break;
        case u'd':
        case u'D':
            return DateOrder::DayMonthYear;
        case u'm':
        case u'M':
            return DateOrder::MonthDayYear;
        case u'y':
        case u'Y':
            return DateOrder::YearMonthDay;
        default:
            break;
        }
    }
    return DateOrder::MonthDayYear;
}

// A forward-only cursor that keeps a reference, so the string must outlive it. A failed scan moves
// past nothing but blanks, which lets the caller try something else at the same place.
class Scanner {
public:
    explicit Scanner(const QString& s) : s_(s) {}

    void skipBlanks()
    {
        while (pos_ < s_.size() && s_[pos_] == u' ')
            ++pos_;
    }

    bool scanChar(QChar c)
    {
        skipBlanks();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Digits up to a value of four places; the digit count tells a short year from a long one.
    bool scanNumber(int& value, int& digits)
    {
        skipBlanks();
        const qsizetype start = pos_;
        int n = 0;
        // The limit is tested before each digit is added: "20245" reads as 2024 and leaves the 5,
        // which then fails the separator or end test.
        while (pos_ < s_.size() && s_[pos_] >= u'0' && s_[pos_] <= u'9' && n < 1000) {
            n = n * 10 + (s_[pos_].unicode() - u'0');
            ++pos_;
        }
        if (pos_ == start)
            return false;
        value = n;
        digits = static_cast<int>(pos_ - start);
        return true;
    }

    bool atEnd() const { return pos_ >= s_.size(); }

private:
    const QString& s_;
    qsizetype pos_ = 0;
};

int windowedYear(int year, int window)
{
    // Finds the year within the hundred years that start window years before now. In 2024 with a
    // window of 50 the base is 1974: 80 becomes 1980, while 24 first becomes 1924, lies below the
    // base and moves on to 2024. A window of 0 keeps the current century.
    const int centuryBase = QDate::currentDate().year() - window;
    year += centuryBase / 100 * 100;
    if (window > 0 && year < centuryBase)
        year += 100;
    return year;
}

} // namespace

bool tryStrToDate(const QString& text, TDateTime& out, const FormatSettings& fs)
{
    const DateOrder order = dateOrder(fs.shortDateFormat);
    Scanner sc(text);
    int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
    if (!sc.scanNumber(n1, l1) || !sc.scanChar(fs.dateSeparator) || !sc.scanNumber(n2, l2))
        return false;
    int year = 0, month = 0, day = 0;
    if (sc.scanChar(fs.dateSeparator)) {
        if (!sc.scanNumber(n3, l3))
            return false;
        int yearDigits = l3;
        switch (order) {
        case DateOrder::MonthDayYear:
            year = n3, month = n1, day = n2;
            break;
        case DateOrder::DayMonthYear:
            year = n3, month = n2, day = n1;
            break;
        case DateOrder::YearMonthDay:
            year = n1, month = n2, day = n3, yearDigits = l1;
            break;
        }
        // The digit count decides, not the value: "24" is windowed, but "024" stays the year 24.
        if (yearDigits <= 2)
            year = windowedYear(year, fs.twoDigitYearCenturyWindow);
    } else {
        year = QDate::currentDate().year();
        // With two numbers, a year-first format reads them as month and day, like a month-first
        // one.
        if (order == DateOrder::DayMonthYear)
            day = n1, month = n2;
        else
            month = n1, day = n2;
    }
    // This applies after three numbers; "5/3/" has already failed above, because its second
    // separator calls for a third number.
    sc.scanChar(fs.dateSeparator); // a trailing separator is allowed
    sc.skipBlanks();
    return sc.atEnd() && tryEncodeDate(year, month, day, out);
}

TDateTime strToDate(const QString& text, const FormatSettings& fs)
{
    TDateTime out = 0;
    if (!tryStrToDate(text, out, fs))
        throw EConvertError(u'\'' + text + QStringLiteral("' is not a valid date"));
    return out;
}

} // namespace rtl
