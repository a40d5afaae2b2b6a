#include "rtl/formatfloat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rtl {

namespace {

// A decimal view of a value: 0.d1d2d3... x 10^exponent, no trailing zeros; no digits is zero.
//
// Rounding works on this digit string, never on the binary value. The string holds the long
// double correctly rounded to 18 significant digits (the precision the runtime's extended
// conversion uses), and the pattern's rounding (half away from zero) is then applied to those
// decimal digits. So 1.005L with "0.00" gives 1.01, as the runtime's extended constant does,
// while the double 1.005 (1.00499999999999989...) gives 1.00.
struct Decimal {
    bool negative = false;
    QByteArray digits;
    int exponent = 0;

    bool isZero() const { return digits.isEmpty(); }
};

Decimal toDecimal(long double value, int significant)
{
    Decimal d;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.*Le", significant - 1, value);
    const char* p = buf;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    while (*p != 'e' && *p != '\0') {
        if (*p >= '0' && *p <= '9') {
            d.digits += *p;
        }
        ++p;
    }
    const int e = (*p == 'e') ? std::atoi(p + 1) : 0;
    d.exponent = e + 1;
    while (!d.digits.isEmpty() && d.digits.endsWith('0')) {
        d.digits.chop(1);
    }
    if (d.digits.isEmpty()) {
        d.exponent = 0;
    }
    return d;
}

// Keeps the first `keep` digits, rounding half away from zero.
void roundDigits(Decimal& d, int keep)
{
    if (keep >= d.digits.size()) {
        return;
    }
    if (keep < 0) {
        d.digits.clear();
        d.exponent = 0;
        return;
    }
    const bool up = d.digits[keep] >= '5';
    d.digits.truncate(keep);
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9') {
            d.digits[i] = '0';
            --i;
        }
        if (i < 0) {
            d.digits.prepend('1');
            ++d.exponent;
        } else {
            d.digits[i] = char(d.digits[i] + 1);
        }
    }
    while (!d.digits.isEmpty() && d.digits.endsWith('0')) {
        d.digits.chop(1);
    }
    if (d.digits.isEmpty()) {
        d.exponent = 0;
    }
}

char digitAt(const Decimal& d, int index)
{
    return (index >= 0 && index < d.digits.size()) ? d.digits[index] : '0';
}

QString nonFinite(long double value)
{
    if (std::isnan(value)) {
        return QStringLiteral("NAN");
    }
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// Splits at ';' outside quoted literals.
QStringList splitSections(const QString& pattern)
{
    QStringList sections;
    QString current;
    QChar quote;
    for (const QChar c : pattern) {
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            }
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u';') {
            sections << current;
            current.clear();
            continue;
        }
        current += c;
    }
    sections << current;
    return sections;
}

// What a section asks for, found by one scan.
struct Layout {
    int intCount = 0; // digit placeholders before the decimal point
    int minInt = 0;   // from the first '0' to the decimal point
    int decCount = 0; // placeholders after the decimal point
    int minDec = 0;   // up to the last '0' after the decimal point
    bool thousands = false;
    bool scientific = false;
};

bool isExponentAt(const QString& s, qsizetype i)
{
    return (s[i] == u'E' || s[i] == u'e') && i + 1 < s.size() &&
           (s[i + 1] == u'+' || s[i + 1] == u'-');
}

Layout scan(const QString& s)
{
    Layout l;
    bool afterPoint = false;
    int firstZero = -1;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'\'' || c == u'"') {
            const qsizetype end = s.indexOf(c, i + 1);
            i = end < 0 ? s.size() : end;
        } else if (c == u'0' || c == u'#') {
            if (afterPoint) {
                ++l.decCount;
                if (c == u'0') {
                    l.minDec = l.decCount;
                }
            } else {
                if (c == u'0' && firstZero < 0) {
                    firstZero = l.intCount;
                }
                ++l.intCount;
            }
        } else if (c == u'.') {
            afterPoint = true;
        } else if (c == u',') {
            l.thousands = true;
        } else if (isExponentAt(s, i)) {
            l.scientific = true;
            break;
        }
    }
    l.minInt = firstZero < 0 ? 0 : l.intCount - firstZero;
    return l;
}

// The digits a section shows, ready for the pattern walk.
struct Parts {
    QByteArray intDigits;
    QByteArray fracDigits;
    int exponent = 0;
};

Parts fixedParts(const Decimal& d, const Layout& l)
{
    Parts p;
    for (int i = 0; i < d.exponent; ++i) {
        p.intDigits += digitAt(d, i);
    }
    while (p.intDigits.size() < l.minInt) {
        p.intDigits.prepend('0');
    }
    for (int i = 0; i < l.decCount; ++i) {
        p.fracDigits += digitAt(d, d.exponent + i);
    }
    while (p.fracDigits.size() > l.minDec && p.fracDigits.endsWith('0')) {
        p.fracDigits.chop(1);
    }
    return p;
}

Parts scientificParts(const Decimal& d, const Layout& l)
{
    Parts p;
    const int intDigits = l.intCount > 0 ? l.intCount : 1;
    if (d.isZero()) {
        p.intDigits = "0";
    } else {
        for (int i = 0; i < intDigits; ++i) {
            p.intDigits += digitAt(d, i);
        }
        p.exponent = d.exponent - intDigits;
    }
    for (int i = 0; i < l.decCount; ++i) {
        p.fracDigits += d.isZero() ? '0' : digitAt(d, intDigits + i);
    }
    while (p.fracDigits.size() > l.minDec && p.fracDigits.endsWith('0')) {
        p.fracDigits.chop(1);
    }
    return p;
}

// Walks the section, putting the digits at the placeholders and copying the literals.
QString render(const QString& s, const Layout& l, const Parts& p, const FormatSettings& fs)
{
    QString out;
    bool intDone = false;
    bool afterPoint = false;
    int intIndex = 0;
    int decIndex = 0;
    const qsizetype intLen = p.intDigits.size();
    const bool group = l.thousands && !l.scientific;
    auto putInt = [&](qsizetype pos) {
        out += QChar(p.intDigits[pos]);
        const qsizetype remaining = intLen - pos - 1;
        if (group && remaining > 0 && remaining % 3 == 0) {
            out += fs.thousandSeparator;
        }
    };
    // Digits beyond the placeholders go in front of the first one.
    auto leadingInt = [&]() {
        if (intDone) {
            return;
        }
        intDone = true;
        for (qsizetype pos = 0; pos < intLen - l.intCount; ++pos) {
            putInt(pos);
        }
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'\'' || c == u'"') {
            const qsizetype end = s.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? s.size() : end;
            out += s.mid(i + 1, stop - i - 1);
            i = stop;
        } else if ((c == u'0' || c == u'#') && !afterPoint) {
            leadingInt();
            const qsizetype pos = intLen - l.intCount + intIndex;
            ++intIndex;
            if (pos >= 0) {
                putInt(pos);
            }
        } else if (c == u'0' || c == u'#') {
            if (decIndex < p.fracDigits.size()) {
                out += QChar(p.fracDigits[decIndex]);
            }
            ++decIndex;
        } else if (c == u'.') {
            if (!afterPoint) {
                leadingInt();
                afterPoint = true;
                if (!p.fracDigits.isEmpty()) {
                    out += fs.decimalSeparator;
                }
            }
        } else if (c == u',') {
            // grouping was switched on by the scan
        } else if (l.scientific && isExponentAt(s, i)) {
            leadingInt();
            const bool alwaysSign = s[i + 1] == u'+';
            out += c;
            if (p.exponent < 0) {
                out += u'-';
            } else if (alwaysSign) {
                out += u'+';
            }
            i += 2;
            int zeros = 0;
            while (i < s.size() && s[i] == u'0' && zeros < 4) {
                ++zeros;
                ++i;
            }
            out += QString::number(std::abs(p.exponent)).rightJustified(zeros, u'0');
            // Whatever follows the exponent is literal text.
            out += s.mid(i);
            break;
        } else {
            out += c;
        }
    }
    return out;
}

// Rounds the value for the section; returns false when it needs the general form.
bool prepare(long double value, const Layout& l, Decimal& d)
{
    d = toDecimal(value, 18);
    if (l.scientific) {
        const int intDigits = l.intCount > 0 ? l.intCount : 1;
        roundDigits(d, intDigits + l.decCount);
        return true;
    }
    if (d.exponent > 18) {
        return false;
    }
    roundDigits(d, d.exponent + l.decCount);
    return true;
}

} // namespace

QString floatToStr(long double value, const FormatSettings& fs)
{
    if (!std::isfinite(value)) {
        return nonFinite(value);
    }
    // Rounded from the same 18-digit decimal as the patterns, never straight from the binary
    // value, so both forms agree on halfway digits (-893252.1544895555 ends in ...556 in both).
    Decimal d = toDecimal(value, 18);
    roundDigits(d, 15);
    if (d.isZero()) {
        return QStringLiteral("0");
    }
    QString out = d.negative ? QStringLiteral("-") : QString();
    const int e = d.exponent - 1;
    if (e >= 15 || e < -5) {
        out += QChar(d.digits[0]);
        if (d.digits.size() > 1) {
            out += fs.decimalSeparator + QString::fromLatin1(d.digits.mid(1));
        }
        return out + u'E' + QString::number(e);
    }
    if (d.exponent <= 0) {
        out += u'0';
    }
    for (int i = 0; i < d.exponent; ++i) {
        out += QChar(digitAt(d, i));
    }
    if (d.digits.size() > d.exponent) {
        out += fs.decimalSeparator;
        for (int i = d.exponent; i < 0; ++i) {
            out += u'0';
        }
        out += QString::fromLatin1(d.digits.mid(std::max(d.exponent, 0)));
    }
    return out;
}

QString formatFloat(const QString& pattern, long double value, const FormatSettings& fs)
{
    if (pattern.isEmpty()) {
        return floatToStr(value, fs);
    }
    if (!std::isfinite(value)) {
        return nonFinite(value);
    }
    const QStringList sections = splitSections(pattern);
    if (sections[0].isEmpty()) {
        return floatToStr(value, fs); // an empty positive section means the general form
    }
    bool fallback = false; // the positive section stands in for a missing one
    auto section = [&](int index) {
        fallback = !(index < sections.size() && !sections[index].isEmpty());
        return fallback ? sections[0] : sections[index];
    };
    int index = value > 0 ? 0 : (value < 0 ? 1 : 2);
    QString s = section(index);
    Layout l = scan(s);
    Decimal d;
    if (!prepare(value, l, d)) {
        return floatToStr(value, fs);
    }
    if (d.isZero() && value != 0) {
        // Rounded away to nothing: shown as zero, by the zero section when there is one.
        index = 2;
        s = section(index);
        l = scan(s);
        prepare(0.0L, l, d);
    }
    const bool minus = d.negative && !d.isZero() && index == 1 && fallback;
    const Parts p = l.scientific ? scientificParts(d, l) : fixedParts(d, l);
    const QString text = render(s, l, p, fs);
    return minus ? u'-' + text : text;
}

} // namespace rtl
