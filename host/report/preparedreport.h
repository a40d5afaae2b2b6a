#pragma once

#include <vector>

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "host/report/reporttemplate.h"

namespace report {

// One object placed on a built page; rectangles are in millimetres from the paper's corner.
struct PreparedItem {
    ObjectKind kind = ObjectKind::Text;
    QString name; // the template object's name
    QRectF rect;
    QColor fill; // invalid = transparent
    // Text: the expanded text; the part shown starts `textOffset` mm into the laid-out text
    // and, when `textHeight` >= 0, shows that many mm of it (a text split across pages).
    QString text;
    FontSpec font;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    bool markup = false;
    QColor color = Qt::black;
    double padX = 0, padY = 0;
    double textOffset = 0;
    double textHeight = -1;
    // Picture.
    QImage image;
    bool center = true;
    bool keepAspect = true;
};

struct PreparedPage {
    std::vector<PreparedItem> items;
};

struct PreparedReport {
    QString name;
    QSizeF pageSize{215.9, 279.4};
    std::vector<PreparedPage> pages;
};

} // namespace report
