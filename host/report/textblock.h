#pragma once

#include <memory>
#include <vector>

#include <QColor>
#include <QString>
#include <QTextDocument>

#include "host/report/reporttemplate.h"

class QPaintDevice;

namespace report::detail {

// Text is laid out once, at a fixed resolution, both to measure it while pages are built and
// to paint it; the painter is scaled to that resolution, so line breaks never differ between
// the measurement and the output device.
constexpr double kLayoutDpi = 720.0;
inline double mmToLayout(double mm)
{
    return mm * kLayoutDpi / 25.4;
}
inline double layoutToMm(double px)
{
    return px * 25.4 / kLayoutDpi;
}
QPaintDevice* layoutDevice();

struct TextStyle {
    FontSpec font;
    HAlign hAlign = HAlign::Left;
    bool wordWrap = true;
    bool markup = false;
    QColor color = Qt::black;
};

// A document for `text` at `widthMm`. With markup, "<b>", "<i>", "<u>" and their closing tags
// switch the style; every other character, tags included, is printed as written. Line breaks
// (CR LF, LF or CR) start a new line; blanks are kept.
std::unique_ptr<QTextDocument> makeDocument(const QString& text, const TextStyle& style,
                                            double widthMm);

double documentHeightMm(const QTextDocument& doc);
// Bottom of every laid-out line, from the top of the document, in millimetres.
std::vector<double> lineBottomsMm(const QTextDocument& doc);

} // namespace report::detail
