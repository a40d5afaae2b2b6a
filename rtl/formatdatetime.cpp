/*
 * Turns a date-time into text by interpreting a pattern. The Formatter constructor decodes the
 * value once into fields; run() then lets append() walk the pattern one specifier at a time,
 * adding to out_. append() calls itself for the formats taken from the settings, with level_
 * bounding the depth. lastToken and use12Hour belong to one append() call, so a nested format
 * neither sees nor changes the context of the outer one. The functions at the end only choose the
 * pattern.
 */
#include "rtl/formatdatetime.h"

#include <algorithm>

namespace rtl {
namespace {

// Only ASCII letters are folded: full Unicode upper-casing would turn U+017F into S and read it as
// seconds.
char16_t upperAsciiChar(QChar c)
{
    const char16_t u = c.unicode();
    return u >= u'a' && u <= u'z' ? static_cast<char16_t>(u - 32) : u;
}

bool startsWithCI(const QString& s, qsizetype pos, QLatin1StringView word)
{
    // Near the end of the string mid() returns fewer characters, so the comparison fails without a
    // bounds test.
    return s.mid(pos, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

QString name(const QStringList& names, int oneBased)
{
    // A date-time out of range decodes to month 0 and day of week 0, which give an empty name.
    return oneBased >= 1 && oneBased <= names.size() ? names.at(oneBased - 1) : QString();
}

// One run of the runtime's pattern interpreter. Nested formats (ddddd, t, c, ...) are expanded
// one level deep only, as the runtime does, so a format cannot recurse into itself.
class Formatter {
public:
    Formatter(TDateTime value, const FormatSettings& fs) : fs_(fs)
    {
        decodeDate(value, year_, month_, day_);
        decodeTime(value, hour_, minute_, second_, msec_);
        dow_ = dayOfWeek(value);
    }

    QString run(const QString& pattern)
    {
        append(pattern.isEmpty() ? QStringLiteral("C") : pattern);
        return out_;
    }

private:
    const FormatSettings& fs_;
    quint16 year_ = 0, month_ = 0, day_ = 0;
    quint16 hour_ = 0, minute_ = 0, second_ = 0, msec_ = 0;
    int dow_ = 0;
    int level_ = 0;
    QString out_;

    // Pads to at least the given digits and never cuts: 5 at two digits gives "05", 123 at one
    // digit stays "123".
    void number(int value, qsizetype digits)
    {
        out_ += QString::number(value).rightJustified(digits, u'0');
    }

    // Whether the hour just read is followed by an am/pm marker before the next hour.
    static bool twelveHourAhead(const QString& f, qsizetype from)
    {
        bool betweenQuotes = false;
        for (qsizetype p = from; p < f.size(); ++p) {
            const char16_t c = f[p].unicode();
            // The first unquoted a settles the answer, marker or not, so a word such as "at"
            // before am/pm must be quoted for the hour to count as 12-hour.
            if ((c == u'a' || c == u'A') && !betweenQuotes)
                return startsWithCI(f, p, QLatin1StringView("am/pm")) ||
                       startsWithCI(f, p, QLatin1StringView("a/p")) ||
                       startsWithCI(f, p, QLatin1StringView("ampm"));
            if (c == u'h' || c == u'H')
                return false;
            if (c == u'\'' || c == u'"')
                betweenQuotes = !betweenQuotes;
        }
        return false;
    }

    void append(const QString& f)
    {
        // run() enters at level 1 and a format from the settings at level 2; one nested deeper
        // adds nothing.
        if (f.isEmpty() || level_ >= 2)
            return;
        ++level_;
        char16_t lastToken = u' ';
        bool use12Hour = false;
        const qsizetype n = f.size();
        qsizetype i = 0;
        while (i < n) {
            const QChar starter = f[i++];
            char16_t token = upperAsciiChar(starter);
            if (token >= u'A' && token <= u'Z') {
                // lastToken ignores non-letters, so in "hh:mm" the m still follows H and means
                // minutes. It then becomes N, so a further m is a month again.
                if (token == u'M' && lastToken == u'H')
                    token = u'N';
                lastToken = token;
            }
            // Length of the run of the same character (as written) that starts the specifier.
            auto runLength = [&] {
                // The starter is already consumed, hence 1. The call also moves i past the run, so
                // a case makes it just once. Letter case must match: "mM" is two specifiers.
                qsizetype count = 1;
                while (i < n && f[i] == starter) {
                    ++i;
                    ++count;
                }
                return count;
            };
            switch (token) {
            case u'Y':
                if (runLength() <= 2)
                    number(year_ % 100, 2);
                else
                    number(year_, 4);
                break;
            case u'M': {
                const qsizetype count = runLength();
                if (count <= 2)
                    number(month_, count);
                else
                    out_ += name(count == 3 ? fs_.shortMonthNames : fs_.longMonthNames, month_);
                break;
            }
            case u'D': {
                const qsizetype count = runLength();
                if (count <= 2)
                    number(day_, count);
                else if (count == 3)
                    out_ += name(fs_.shortDayNames, dow_);
                else if (count == 4)
                    out_ += name(fs_.longDayNames, dow_);
                else
                    append(count == 5 ? fs_.shortDateFormat : fs_.longDateFormat);
                break;
            }
            case u'H': {
                const qsizetype count = std::min<qsizetype>(runLength(), 2);
                // i now stands after the hour's run, where the search has to begin. The flag is
                // never cleared within this append(), so an hour written after am/pm is 12-hour
                // too.
                if (twelveHourAhead(f, i))
                    use12Hour = true;
                int h = hour_;
                // 0 becomes 12, 12 stays and 15 becomes 3.
                if (use12Hour)
                    h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
                number(h, count);
                break;
            }
            case u'N':
                number(minute_, std::min<qsizetype>(runLength(), 2));
                break;
            case u'S':
                number(second_, std::min<qsizetype>(runLength(), 2));
                break;
            case u'Z':
                number(msec_, std::min<qsizetype>(runLength(), 3));
                break;
            case u'T':
                append(runLength() == 1 ? fs_.shortTimeFormat : fs_.longTimeFormat);
                break;
            case u'A': {
                const qsizetype p = i - 1;
                const bool pm = hour_ >= 12;
                if (startsWithCI(f, p, QLatin1StringView("am/pm"))) {
                    // p is the position of the a. At 15:00 the offset 3 copies "pm" out of
                    // "am/pm"; i has already passed the a, so 4 more characters finish the marker.
                    out_ += f.mid(p + (pm ? 3 : 0), 2); // in the case written
                    i += 4;
                    use12Hour = true;
                } else if (startsWithCI(f, p, QLatin1StringView("a/p"))) {
                    out_ += f.mid(p + (pm ? 2 : 0), 1);
                    i += 2;
                    use12Hour = true;
                } else if (startsWithCI(f, p, QLatin1StringView("ampm"))) {
                    out_ += pm ? fs_.timePMString : fs_.timeAMString;
                    i += 3;
                    use12Hour = true;
                } else {
                    out_ += starter;
                }
                break;
            }
            case u'C':
                // Called only to consume repeats, so "ccc" prints the date and time once.
                runLength();
                append(fs_.shortDateFormat);
                // The runtime leaves the milliseconds out of this test.
                if (hour_ != 0 || minute_ != 0 || second_ != 0) {
                    out_ += u' ';
                    append(fs_.longTimeFormat);
                }
                break;
            case u'/':
                // A null separator prints nothing, rather than a null character.
                if (!fs_.dateSeparator.isNull())
                    out_ += fs_.dateSeparator;
                break;
            case u':':
                if (!fs_.timeSeparator.isNull())
                    out_ += fs_.timeSeparator;
                break;
            case u'\'':
            case u'"': {
                const qsizetype start = i;
                while (i < n && f[i] != starter)
                    ++i;
                out_ += f.mid(start, i - start);
                if (i < n)
                    ++i; // closing quote; an unclosed literal runs to the end
                break;
            }
            default:
                out_ += starter;
                break;
            }
        }
        --level_;
    }
};

} // namespace

QString formatDateTime(const QString& pattern, TDateTime value, const FormatSettings& fs)
{
    return Formatter(value, fs).run(pattern);
}

QString dateToStr(TDateTime value, const FormatSettings& fs)
{
    // The short date format is the outermost pattern here, so a dddddd inside it still expands;
    // reached through c it would sit at level 2 and would not.
    return formatDateTime(fs.shortDateFormat, value, fs);
}

QString timeToStr(TDateTime value, const FormatSettings& fs)
{
    return formatDateTime(fs.longTimeFormat, value, fs);
}

QString dateTimeToStr(TDateTime value, const FormatSettings& fs)
{
    // The empty pattern makes run() use "C".
    return formatDateTime(QString(), value, fs);
}

} // namespace rtl
