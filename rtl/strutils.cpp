/*
 * Trims and changes case by comparing character codes, without locale or Unicode tables, so the
 * result does not depend on the machine's language. The argument is left as it was and a new
 * string is returned.
 */
#include "rtl/strutils.h"

namespace rtl {
namespace {
bool isTrimmed(QChar c)
{
    // A no-break space (U+00A0) lies above the blank and therefore stays.
    return c.unicode() <= u' ';
}
} // namespace

QString trim(const QString& s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isTrimmed(s[b]))
        ++b;
    // Stopping at b makes a text of blanks alone end with length 0.
    while (e > b && isTrimmed(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

QString trimLeft(const QString& s)
{
    qsizetype b = 0;
    while (b < s.size() && isTrimmed(s[b]))
        ++b;
    return s.mid(b);
}

QString trimRight(const QString& s)
{
    qsizetype e = s.size();
    while (e > 0 && isTrimmed(s[e - 1]))
        --e;
    return s.left(e);
}

QString upperAscii(const QString& s)
{
    QString r = s;
    for (QChar& c : r)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return r;
}

QString lowerAscii(const QString& s)
{
    QString r = s;
    for (QChar& c : r)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return r;
}

} // namespace rtl
