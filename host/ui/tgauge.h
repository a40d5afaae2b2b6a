#pragma once

#include <QColor>
#include <QWidget>

#include "rtl/export.h"

// A horizontal progress gauge: the done part in the fore colour over the back colour, with
// the percentage done ("42%") centred on it.
class CBP_EXPORT TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent = nullptr);

    QColor foreColor() const { return foreColor_; }
    void setForeColor(const QColor& color);
    QColor backColor() const { return backColor_; }
    void setBackColor(const QColor& color);
    qint64 minValue() const { return minValue_; }
    void setMinValue(qint64 value);
    qint64 maxValue() const { return maxValue_; }
    void setMaxValue(qint64 value);
    qint64 progress() const { return progress_; }
    void setProgress(qint64 value); // kept within minimum and maximum
    void addProgress(qint64 value) { setProgress(progress_ + value); }
    bool showText() const { return showText_; }
    void setShowText(bool on);

    // Whole percent done, rounded down; 0 when the range is empty.
    int percentDone() const;
    QString text() const { return QString::number(percentDone()) + QLatin1Char('%'); }

    QSize sizeHint() const override { return {100, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor foreColor_ = Qt::black;
    QColor backColor_ = Qt::white;
    qint64 minValue_ = 0;
    qint64 maxValue_ = 100;
    qint64 progress_ = 0;
    bool showText_ = true;
};
