/*
 * Lays out a report in one pass: each data row is measured into pieces, then placed at a cursor
 * that moves down the page body. A page gets its header and footer as soon as it opens, which
 * fixes the body between them before a row is placed. A row that does not fit moves to a new page
 * or is split, and its remainder goes round the same loop. The page and line counters are shared
 * state that expressions read while a band is laid out, so they must be updated before it.
 */
#include "host/report/layout.h"

#include <algorithm>
#include <numeric>

#include <QPixmap>

#include "host/report/expression.h"
#include "host/report/textblock.h"
#include "rtl/errors.h"
#include "rtl/formatdatetime.h"

namespace report::detail {

namespace {

// Slack for comparing sums of millimetres, so that rounding does not push an exact fit to the next
// page.
constexpr double kEps = 1e-6;

// One object of a band as laid out for one row; positions relative to the band, in mm.
struct Piece {
    // Points into the report template, which must outlive the piece.
    const ObjectTemplate* t = nullptr;
    double top = 0, height = 0;
    QString text;
    QImage image;
    QColor fill;
    // The height of the whole text. It stays the same when a piece is split, so that it, the line
    // bottoms and textOffset are all measured from the start of the text.
    double docHeight = 0;
    std::vector<double> lines; // bottoms of the laid-out lines
    double textOffset = 0;     // text already shown on earlier pages
    double textVisible = -1;   // mm of text shown here; -1 = the rest
};

// A band measured for one row, or what remains of it after a split.
struct BandInstance {
    double height = 0;
    std::vector<Piece> pieces;
};

TextStyle styleOf(const ObjectTemplate& t)
{
    return TextStyle{t.font, t.hAlign, t.wordWrap, t.allowMarkup, t.textColor};
}

// Values of other types give a null image, for which nothing is painted but the fill.
QImage toImage(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QImage)
        return v.value<QImage>();
    if (v.metaType().id() == QMetaType::QPixmap)
        return v.value<QPixmap>().toImage();
    if (v.metaType().id() == QMetaType::QByteArray)
        return QImage::fromData(v.toByteArray());
    return {};
}

class Builder {
public:
    Builder(const ReportTemplate& t, const std::map<QString, DataSource*>& sources,
            const Report::ValueHandler& onValue, const QDateTime& moment)
        : t_(t), sources_(sources), onValue_(onValue)
    {
        // The moment is formatted once, so the date and time are the same on every page.
        const TDateTime when = rtl::fromQDateTime(moment);
        date_ = rtl::formatDateTime(rtl::formatSettings().shortDateFormat, when);
        time_ = rtl::formatDateTime(rtl::formatSettings().longTimeFormat, when);
        out_.name = t.name;
        out_.pageSize = t.pageSize;
    }

    PreparedReport run()
    {
        for (const BandTemplate& b : t_.bands)
            if (b.kind == BandKind::Data)
                source(b.dataset); // an unbound name fails before anything is built
        // The first page opens before the rows are read, so a report without rows still has a page
        // with its header and footer.
        newPage();
        for (const BandTemplate& b : t_.bands) {
            if (b.kind != BandKind::Data)
                continue;
            DataSource* src = source(b.dataset);
            // Line numbers start again at 1 for each data band.
            line_ = 0;
            for (src->first(); !src->eof(); src->next()) {
                ++line_;
                place(layoutBand(b), b);
            }
        }
        // The pages are moved out, so a builder serves for one run.
        return std::move(out_);
    }

private:
    const ReportTemplate& t_;
    const std::map<QString, DataSource*>& sources_;
    const Report::ValueHandler& onValue_;
    PreparedReport out_;
    QString date_, time_;
    int page_ = 0;
    int line_ = 0;
    double cursor_ = 0, bodyTop_ = 0, limit_ = 0;

    DataSource* source(const QString& name) const
    {
        const auto it = sources_.find(name);
        // A name bound to a null pointer counts as not bound.
        if (it == sources_.end() || !it->second)
            throw rtl::Exception(QStringLiteral("El reporte no tiene el dataset \"%1\"").arg(name));
        return it->second;
    }

    QString resolve(const QString& expr) const
    {
        if (expr == QLatin1String("PAGE#"))
            return QString::number(page_);
        if (expr == QLatin1String("LINE#"))
            return QString::number(line_);
        if (expr == QLatin1String("DATE"))
            return date_;
        if (expr == QLatin1String("TIME"))
            return time_;
        QString dataset, field;
        // Anything that splits at a dot is taken as a dataset field, and an unbound dataset raises
        // an error; the value event is asked only for the names that remain.
        if (splitFieldReference(expr, dataset, field))
            return source(dataset)->text(field);
        rtl::Variant value;
        if (onValue_)
            onValue_(expr, value);
        return value.toStringOrEmpty();
    }

    Piece layoutObject(const ObjectTemplate& o)
    {
        Piece p;
        p.t = &o;
        p.top = o.top;
        p.height = o.height;
        p.fill = o.fill;
        // A highlight changes only the fill. Its condition knows the line and page numbers, and
        // any other name raises an error.
        if (!o.highlight.condition.isEmpty() &&
            evalCondition(o.highlight.condition, [this](const QString& name) -> qint64 {
                if (name.compare(QLatin1String("LINE"), Qt::CaseInsensitive) == 0 ||
                    name.compare(QLatin1String("LINE#"), Qt::CaseInsensitive) == 0)
                    return line_;
                if (name.compare(QLatin1String("PAGE#"), Qt::CaseInsensitive) == 0)
                    return page_;
                throw rtl::Exception(QStringLiteral("Variable desconocida <%1>").arg(name));
            }))
            p.fill = o.highlight.fill;
        // Pictures keep the template height and have no text lines, so split() treats them apart.
        if (o.kind == ObjectKind::Picture) {
            p.image = toImage(source(o.dataset)->value(o.field));
            return p;
        }
        p.text = expandText(o.text, [this](const QString& e) { return resolve(e); });
        const auto doc = makeDocument(p.text, styleOf(o), std::max(0.0, o.width - 2 * o.padX));
        p.docHeight = documentHeightMm(*doc);
        p.lines = lineBottomsMm(*doc);
        // Growth never shrinks an object: with height 5, text 12 and padding 1 the result is 14,
        // while a text of 2 leaves it at 5.
        if (o.canGrow)
            p.height = std::max(o.height, p.docHeight + 2 * o.padY);
        return p;
    }

    BandInstance layoutBand(const BandTemplate& b)
    {
        BandInstance inst;
        for (const ObjectTemplate& o : b.objects)
            inst.pieces.push_back(layoutObject(o));
        // Objects below a text that grew move down, top to bottom, so that moves cascade.
        std::vector<size_t> order(inst.pieces.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t c) {
            return inst.pieces[a].t->top < inst.pieces[c].t->top;
        });
        for (size_t k = 0; k < order.size(); ++k) {
            Piece& p = inst.pieces[order[k]];
            if (p.t->shift == ShiftMode::Never)
                continue;
            for (size_t m = 0; m < k; ++m) {
                const Piece& above = inst.pieces[order[m]];
                const ObjectTemplate& a = *above.t;
                // Only an object that starts higher in the template and overlaps this one
                // horizontally can push it down.
                if (a.top >= p.t->top || a.left >= p.t->left + p.t->width ||
                    p.t->left >= a.left + a.width)
                    continue;
                // The bottom includes any move already given to the object above, while growth is
                // measured from its template bottom. Say it ends at 12 instead of 5, a growth of
                // 7. An object at 10 with ShiftMode::Always goes to 17; in the remaining mode it
                // goes just to 12, and one at 15 stays.
                const double newBottom = above.top + above.height;
                const double grown = newBottom - (a.top + a.height);
                if (grown <= kEps)
                    continue;
                if (p.t->shift == ShiftMode::Always)
                    p.top = std::max(p.top, p.t->top + grown);
                else if (newBottom > p.top)
                    p.top = newBottom;
            }
        }
        inst.height = b.height;
        // Measured after the moves, so that objects pushed down still lie inside the band.
        if (b.canGrow)
            for (const Piece& p : inst.pieces)
                inst.height = std::max(inst.height, p.top + p.height);
        return inst;
    }

    void emit(const BandInstance& inst, double y)
    {
        PreparedPage& page = out_.pages.back();
        for (const Piece& p : inst.pieces) {
            const ObjectTemplate& o = *p.t;
            PreparedItem it;
            it.kind = o.kind;
            it.name = o.name;
            it.rect = QRectF(t_.margins.left() + o.left, y + p.top, o.width, p.height);
            it.fill = p.fill;
            it.text = p.text;
            it.font = o.font;
            it.hAlign = o.hAlign;
            it.vAlign = o.vAlign;
            it.wordWrap = o.wordWrap;
            it.markup = o.allowMarkup;
            it.color = o.textColor;
            it.padX = o.padX;
            it.padY = o.padY;
            it.textOffset = p.textOffset;
            it.textHeight = p.textVisible;
            it.image = p.image;
            it.center = o.center;
            it.keepAspect = o.keepAspect;
            page.items.push_back(std::move(it));
        }
    }

    void newPage()
    {
        // The number goes up before the header and footer are laid out, because both may print it.
        ++page_;
        out_.pages.emplace_back();
        cursor_ = t_.margins.top();
        if (const BandTemplate* h = t_.band(BandKind::PageHeader)) {
            const BandInstance inst = layoutBand(*h);
            emit(inst, cursor_);
            cursor_ += inst.height;
        }
        bodyTop_ = cursor_;
        limit_ = t_.pageSize.height() - t_.margins.bottom();
        if (const BandTemplate* f = t_.band(BandKind::PageFooter)) {
            const BandInstance inst = layoutBand(*f);
            // The footer hangs from the bottom margin and takes its height from the body: on a
            // page of 279.4 with a margin of 10 and a footer of 15, rows end at 254.4.
            limit_ -= inst.height;
            emit(inst, limit_);
        }
        if (limit_ - bodyTop_ < 1.0)
            throw rtl::Exception(
                QStringLiteral("El encabezado y el pie de pagina no dejan espacio en la pagina"));
    }

    // Splits `inst` at `cut` mm: what fits stays in `first`, the rest continues in `rest`.
    // Texts are cut between lines. `force` (at the top of a page) always makes progress.
    // Returns whether `first` shows anything.
    static bool split(const BandInstance& inst, double cut, bool force, BandInstance& first,
                      BandInstance& rest)
    {
        bool shows = false;
        first.height = cut;
        rest.height = inst.height - cut;
        for (const Piece& p : inst.pieces) {
            const double bottom = p.top + p.height;
            if (bottom <= cut + kEps) {
                first.pieces.push_back(p);
                shows = true;
                continue;
            }
            // A piece wholly below the cut keeps its distance from it: at 25 with a cut of 20 it
            // continues at 5.
            if (p.top >= cut - kEps) {
                Piece r = p;
                r.top -= cut;
                rest.pieces.push_back(r);
                continue;
            }
            // A picture is not continued across pages. It moves whole to the next page, or, when
            // forced, is fitted into the height that is left.
            if (p.t->kind == ObjectKind::Picture) {
                Piece r = p;
                if (force) {
                    r.height = cut - p.top;
                    first.pieces.push_back(r);
                    shows = true;
                } else {
                    r.top = 0;
                    rest.pieces.push_back(r);
                    rest.height = std::max(rest.height, r.height);
                }
                continue;
            }
            // Finds the last line that ends within the room. With lines ending at 4, 8 and 12, a
            // cut at 10 and padding 1, the room is 9, so 8 mm show here and the rest starts at
            // offset 8.
            const double room = cut - p.top - p.t->padY;
            double end = p.textOffset;
            for (double lb : p.lines)
                if (lb > p.textOffset + kEps && lb - p.textOffset <= room + kEps)
                    end = lb;
            // When not even one line fits, the next one is taken anyway; otherwise the same text
            // could come back page after page.
            if (force && end <= p.textOffset + kEps)
                for (double lb : p.lines)
                    if (lb > p.textOffset + kEps) {
                        end = lb;
                        break;
                    }
            // An empty text frame does not count as shown, which lets place() drop this split and
            // start the row on a new page.
            shows = shows || end > p.textOffset + kEps;
            Piece f = p;
            f.height = cut - p.top;
            f.textVisible = end - p.textOffset;
            first.pieces.push_back(f);
            Piece r = p;
            r.top = 0;
            r.textOffset = end;
            r.textVisible = -1;
            r.height = bottom - cut;
            // The remainder needs room for its text plus both paddings: 4 mm of text with padding
            // 1 needs 6, even if the box has less left below the cut.
            if (end < p.docHeight - kEps)
                r.height = std::max(r.height, p.docHeight - end + 2 * p.t->padY);
            rest.pieces.push_back(r);
            rest.height = std::max(rest.height, r.height);
        }
        return shows;
    }

    void place(BandInstance inst, const BandTemplate& b)
    {
        for (;;) {
            const double avail = limit_ - cursor_;
            if (inst.height <= avail + kEps) {
                emit(inst, cursor_);
                cursor_ += inst.height;
                return;
            }
            const bool atTop = cursor_ <= bodyTop_ + kEps;
            // A row that may not be split moves whole if an empty body can hold it; a taller one
            // has to be split all the same. With 30 mm left, a splittable row of 50 puts 30 here
            // and at least 20 on the next page.
            if (!atTop && (!b.allowSplit && inst.height <= limit_ - bodyTop_ + kEps)) {
                newPage();
                continue;
            }
            BandInstance first, rest;
            const bool shows = split(inst, avail, atTop, first, rest);
            // The split is discarded and the whole row tried again. The new page puts the cursor
            // at the top, where the split is forced, so this cannot repeat endlessly.
            if (!shows && !atTop) {
                newPage();
                continue;
            }
            emit(first, cursor_);
            newPage();
            inst = std::move(rest);
        }
    }
};

} // namespace

PreparedReport buildPages(const ReportTemplate& t, const std::map<QString, DataSource*>& sources,
                          const Report::ValueHandler& onValue, const QDateTime& moment)
{
    return Builder(t, sources, onValue, moment).run();
}

} // namespace report::detail
