#include "plugin/SepararParametros.h"

#include "rtl/strutils.h"

namespace cbp {
namespace {

// Blanks as the runtime's Trim counts them.
bool blank(QChar c)
{
    return c.unicode() <= u' ';
}

// The items of s, read front to back by an index so that a long text costs one pass (the
// rest is never copied). What remains to be read is always s from pos to the end.
class Lector {
public:
    explicit Lector(const QString& s) : s_(s)
    {
        last_ = s_.size() - 1;
        while (last_ >= 0 && blank(s_[last_]))
            --last_;
    }

    // The rest holds more than blanks.
    bool more() const { return last_ >= pos_; }

    // Takes one item from the front of the rest.
    QString take()
    {
        const qsizetype start = pos_;
        for (qsizetype i = pos_; i < s_.size(); ++i) {
            const QChar c = s_[i];
            // A quote opens a quoted item only at the start of the item; inside a word it is
            // an ordinary character.
            if (c == u'"' && i == start) {
                const qsizetype close = s_.indexOf(u'"', start + 1);
                if (close < 0) {
                    pos_ = start + 1; // unterminated: the rest stays for the next items
                    return QString();
                }
                pos_ = close + 1;
                skipBlanks();
                return rtl::trim(s_.mid(start + 1, close - start - 1));
            }
            if (c == u' ') {
                pos_ = i + 1;
                skipBlanks();
                return rtl::trim(s_.mid(start, i - start));
            }
            // The last word: only blanks follow.
            if (i >= last_) {
                pos_ = s_.size();
                return rtl::trim(s_.mid(start, i + 1 - start));
            }
        }
        pos_ = s_.size();
        return rtl::trim(s_.mid(start));
    }

private:
    void skipBlanks()
    {
        while (pos_ < s_.size() && blank(s_[pos_]))
            ++pos_;
    }

    const QString& s_;
    qsizetype pos_ = 0;
    qsizetype last_ = -1; // index of the last character that is not a blank
};

} // namespace

QStringList SepararParametros(QString& pStParHpv)
{
    QStringList items;
    const QString s = pStParHpv;
    Lector lector(s);
    while (lector.more())
        items.append(lector.take());

    // The items that begin with "AND" leave the list; walked from the last to the first, the
    // text keeps the first of them. One pass, so that many such items cost no more.
    pStParHpv.clear();
    bool moved = false;
    QStringList kept;
    kept.reserve(items.size());
    for (QString& item : items) {
        if (rtl::upperAscii(item).startsWith(u"AND")) {
            if (!moved)
                pStParHpv = item;
            moved = true;
        } else {
            kept.append(std::move(item));
        }
    }
    return kept;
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
