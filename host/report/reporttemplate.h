#pragma once

#include <vector>

#include <QColor>
#include <QMarginsF>
#include <QSizeF>
#include <QString>

#include "rtl/export.h"

namespace report {

// A report template as loaded from its file; every length is in millimetres, font sizes in
// points. The file format is described in docs/report-template.md.

enum class HAlign { Left, Center, Right, Justify };
enum class VAlign { Top, Center, Bottom };
enum class ShiftMode { Never, Always, WhenOverlapped };
enum class ObjectKind { Text, Picture };
enum class BandKind { PageHeader, Data, PageFooter };

struct FontSpec {
    QString family = QStringLiteral("Arial");
    double size = 10;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

// Shading of an object while a condition on the band's line number holds.
struct Highlight {
    QString condition; // e.g. "(<LINE> MOD 2)<>0"; empty = no highlight
    QColor fill;
};

struct ObjectTemplate {
    ObjectKind kind = ObjectKind::Text;
    QString name;
    double left = 0, top = 0, width = 0, height = 0;
    // Text objects.
    QString text; // with [expressions]
    FontSpec font;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    bool allowMarkup = false; // <b> <i> <u> are applied, everything else printed as is
    bool canGrow = false;
    QColor textColor = Qt::black;
    QColor fill; // invalid = transparent
    Highlight highlight;
    double padX = 0.5, padY = 0.25;
    // Picture objects.
    QString dataset;
    QString field;
    bool center = true;
    bool keepAspect = true;
    // Both.
    ShiftMode shift = ShiftMode::Never;
};

struct BandTemplate {
    BandKind kind = BandKind::Data;
    QString name;
    QString dataset; // data bands: the dataset by name
    double height = 0;
    bool canGrow = false;
    bool allowSplit = false;
    std::vector<ObjectTemplate> objects;
};

struct CBP_EXPORT ReportTemplate {
    QString name;
    QSizeF pageSize{215.9, 279.4}; // Letter, portrait
    QMarginsF margins{10, 10, 10, 10};
    std::vector<BandTemplate> bands;

    double bodyWidth() const { return pageSize.width() - margins.left() - margins.right(); }
    const BandTemplate* band(BandKind kind) const; // first band of that kind, or nullptr

    // Raise rtl::Exception with the file name and the reason when the file cannot be read
    // or does not describe a template.
    static ReportTemplate load(const QString& path);
    static ReportTemplate fromJson(const QByteArray& json, const QString& origin = {});
};

} // namespace report
