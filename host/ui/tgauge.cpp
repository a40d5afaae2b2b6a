/*
 * Paints a bar whose filled width and percentage both follow from progress within a range. The
 * setters keep minimum <= progress <= maximum and request a repaint.
 */
#include "host/ui/tgauge.h"

#include <algorithm>

#include <QPainter>

TGauge::TGauge(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TGauge::setForeColor(const QColor& color)
{
    foreColor_ = color;
    update();
}

void TGauge::setBackColor(const QColor& color)
{
    backColor_ = color;
    update();
}

// Pushes the maximum up if needed, since std::clamp requires ordered bounds: a minimum of 150 on
// 0..100 gives 150..150, which shows 0%.
void TGauge::setMinValue(qint64 value)
{
    minValue_ = value;
    maxValue_ = std::max(maxValue_, value);
    setProgress(progress_);
}

void TGauge::setMaxValue(qint64 value)
{
    maxValue_ = value;
    minValue_ = std::min(minValue_, value);
    setProgress(progress_);
}

void TGauge::setProgress(qint64 value)
{
    progress_ = std::clamp(value, minValue_, maxValue_);
    update();
}

void TGauge::setShowText(bool on)
{
    showText_ = on;
    update();
}

int TGauge::percentDone() const
{
    const qint64 range = maxValue_ - minValue_;
    if (range <= 0)
        return 0;
    // long double: progress times 100 may pass the 64-bit range.
    return int((static_cast<long double>(progress_ - minValue_) * 100) / range);
}

void TGauge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, backColor_);
    const qint64 range = maxValue_ - minValue_;
    // Pixels are computed from the raw values, not the rounded percentage: 33 of 0..100 on 200
    // pixels fills 66.
    const int done = range <= 0
                         ? 0
                         : int(static_cast<long double>(progress_ - minValue_) * r.width() / range);
    if (done > 0)
        p.fillRect(QRect(r.left(), r.top(), done, r.height()), foreColor_);
    p.setPen(palette().color(QPalette::WindowText));
    // drawRect's outline extends one pixel past the given size, hence the shrink.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    if (showText_) {
        p.setFont(font());
        p.setPen(Qt::black);
        p.drawText(r, Qt::AlignCenter, text());
    }
}
