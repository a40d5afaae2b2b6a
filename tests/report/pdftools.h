#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

// Reading a PDF back with the poppler tools: its text, its fonts and its pages as images.
namespace pdftools {

QString text(const QString& pdf);                        // pdftotext -layout, every page
QString pageText(const QString& pdf, int page);          // one page (1-based)
int pageCount(const QString& pdf);                       // pdfinfo
QStringList fonts(const QString& pdf);                   // pdffonts: one "name type emb" line each
QImage page(const QString& pdf, int page, int dpi = 72); // pdftoppm
// The text pieces of every page in reading order with their styles as <b> and <i> tags
// (pdftohtml -xml), entities decoded.
QStringList styledPieces(const QString& pdf);
// Colour at a point given in millimetres from the page's corner.
QColor colorAtMm(const QImage& image, double xMm, double yMm, int dpi = 72);
// Position of `needle` in `text`, -1 when absent.
int indexOf(const QString& text, const QString& needle);
// Fails the test unless every piece occurs in `text`, each after the one before.
void expectInOrder(const QString& text, const QStringList& pieces);

} // namespace pdftools
