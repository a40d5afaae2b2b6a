#include "plugin/SepararParametros.h"

#include "rtl/strutils.h"

namespace cbp {
namespace {

// Takes one item from the front of s and returns it; s loses what was consumed.
QString takeItem(QString& s)
{
    QString token;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        // A quote opens a quoted item only at the start of the item; inside a word it is an
        // ordinary character.
        if (c == u'"' && token.isEmpty()) {
            s.remove(0, 1);
            const qsizetype close = s.indexOf(u'"');
            if (close < 0)
                return QString();  // unterminated: the rest stays for the next items
            const QString item = rtl::trim(s.left(close));
            s = rtl::trim(s.mid(close + 1));
            return item;
        }
        if (c == u' ') {
            s = rtl::trim(s.mid(token.size() + 1));
            return rtl::trim(token);
        }
        token += c;
        if (rtl::trim(token) == rtl::trim(s)) {
            s = rtl::trim(s.mid(token.size()));
            return rtl::trim(token);
        }
    }
    // Only reached for a text of control characters, which trim() already treats as blank.
    s.clear();
    return rtl::trim(token);
}

} // namespace

QStringList SepararParametros(QString& pStParHpv)
{
    QStringList items;
    QString s = pStParHpv;
    while (!rtl::trim(s).isEmpty())
        items.append(takeItem(s));

    pStParHpv.clear();
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        if (rtl::upperAscii(items[i]).startsWith(u"AND")) {
            pStParHpv = items[i];
            items.removeAt(i);
        }
    }
    return items;
}

VersionCliente SepararVersionCliente(const QString& pStParametro)
{
    const QStringList pieces = pStParametro.split(u';');
    VersionCliente r;
    r.version = pieces.value(0);
    r.fecha = pieces.value(1);
    return r;
}

} // namespace cbp
