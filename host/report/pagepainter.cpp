/*
 * Paints a built page item by item in list order, so later items cover earlier ones. The painter
 * is first scaled to millimetres, the unit of the item rectangles; text then switches to the
 * layout engine's units within its own save and restore. Text is laid out again from the item's
 * style, which must match the one used when the pages were built, or the split offsets would fall
 * inside lines.
 */
#include "host/report/pagepainter.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintDevice>
#include <QPainter>

#include "host/report/textblock.h"

namespace report {

namespace {

void paintText(QPainter& p, const PreparedItem& it)
{
    const double innerWidth = std::max(0.0, it.rect.width() - 2 * it.padX);
    const auto doc = detail::makeDocument(it.text,
                                          detail::TextStyle{it.font, it.hAlign, it.wordWrap,
                                                            it.markup, it.color},
                                          innerWidth);
    const double docHeight = detail::documentHeightMm(*doc);
    double dy = 0;
    const double inner = it.rect.height() - 2 * it.padY;
    // Vertical alignment applies only to a text shown whole; a part of a split text stays at the
    // top, so that its lines continue from the page before.
    if (it.textOffset <= 0 && it.textHeight < 0 && docHeight < inner) {
        if (it.vAlign == VAlign::Center)
            dy = (inner - docHeight) / 2;
        else if (it.vAlign == VAlign::Bottom)
            dy = inner - docHeight;
    }
    const double shown = it.textHeight >= 0 ? it.textHeight
                                            : std::max(0.0, it.rect.height() - it.padY);
    if (shown <= 0)
        return;
    p.save();
    p.translate(it.rect.left() + it.padX, it.rect.top() + it.padY + dy);
    // Text is laid out at the engine's fixed resolution: draw in those units.
    const double s = 25.4 / detail::kLayoutDpi;
    p.scale(s, s);
    // Moves the lines already shown above the box, so the first remaining line lands at its top.
    p.translate(0, -detail::mmToLayout(it.textOffset));
    // The clip is a hair inside the shown lines: the layout then skips the lines next to
    // them, which would otherwise reach the PDF's text unseen.
    const double hair = 2;
    const QRectF clip(-detail::mmToLayout(it.padX), detail::mmToLayout(it.textOffset) + hair,
                      detail::mmToLayout(it.rect.width()),
                      std::max(0.0, detail::mmToLayout(shown) - 2 * hair));
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.clip = clip;
    ctx.palette.setColor(QPalette::Text, it.color);
    p.setClipRect(clip, Qt::IntersectClip);
    doc->documentLayout()->draw(&p, ctx);
    p.restore();
}

void paintPicture(QPainter& p, const PreparedItem& it)
{
    if (it.image.isNull())
        return;
    QRectF target = it.rect;
    if (it.keepAspect) {
        QSizeF size = it.image.size();
        size.scale(it.rect.size(), Qt::KeepAspectRatio);
        // The size changes but the top left corner stays, which is where an uncentred picture
        // sits.
        target.setSize(size);
        if (it.center)
            target.moveCenter(it.rect.center());
    }
    p.save();
    p.setClipRect(it.rect, Qt::IntersectClip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, it.image);
    p.restore();
}

} // namespace

void paintPage(QPainter& painter, const PreparedPage& page)
{
    painter.save();
    const QPaintDevice* dev = painter.device();
    // Device units per millimetre: 300 dpi gives about 11.8.
    painter.scale(dev->logicalDpiX() / 25.4, dev->logicalDpiY() / 25.4);
    for (const PreparedItem& it : page.items) {
        if (it.fill.isValid())
            painter.fillRect(it.rect, it.fill);
        if (it.kind == ObjectKind::Picture)
            paintPicture(painter, it);
        else
            paintText(painter, it);
    }
    painter.restore();
}

} // namespace report
