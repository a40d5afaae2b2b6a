/*
 * Builds text documents laid out at a fixed resolution and measures them in millimetres.
 * makeDocument converts the style into Qt formats, sets the wrapping width and fills the document,
 * either as plain text or by splitting it at style tags. The measuring functions then read the
 * finished layout and convert back with the same factor. All documents share one paint device,
 * which is what makes their measurements comparable.
 */
#include "host/report/textblock.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QImage>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextOption>

namespace report::detail {

QPaintDevice* layoutDevice()
{
    static QImage device = [] {
        QImage img(1, 1, QImage::Format_ARGB32);
        // Images store dots per metre as an integer: 720 / 0.0254 = 28346.46, and adding 0.5
        // before truncation rounds to the nearest, 28346.
        const int dpm = int(kLayoutDpi / 0.0254 + 0.5);
        img.setDotsPerMeterX(dpm);
        img.setDotsPerMeterY(dpm);
        return img;
    }();
    return &device;
}

namespace {

Qt::Alignment toQt(HAlign a)
{
    switch (a) {
    case HAlign::Center:
        return Qt::AlignHCenter;
    case HAlign::Right:
        return Qt::AlignRight;
    case HAlign::Justify:
        return Qt::AlignJustify;
    case HAlign::Left:
        break;
    }
    return Qt::AlignLeft;
}

QFont toFont(const FontSpec& f)
{
    QFont font(f.family);
    font.setPointSizeF(f.size);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    // Hinting would adjust glyphs to one pixel grid; without it their widths scale evenly when the
    // painter is scaled.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

// Inserts text at the cursor, starting a new block only between lines. Text without a break
// continues the current paragraph, which lets makeDocument join differently styled runs on one
// line.
void insertPlain(QTextCursor& cursor, const QString& text, const QTextCharFormat& fmt)
{
    QString t = text;
    // Must come before the lone CR replacement, or each CR LF would count as two line breaks.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(u'\r', u'\n');
    const QStringList lines = t.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            cursor.insertBlock();
        if (!lines[i].isEmpty())
            cursor.insertText(lines[i], fmt);
    }
}

} // namespace

std::unique_ptr<QTextDocument> makeDocument(const QString& text, const TextStyle& style,
                                            double widthMm)
{
    auto doc = std::make_unique<QTextDocument>();
    doc->documentLayout()->setPaintDevice(layoutDevice());
    // QTextDocument has a non-zero margin by default, which would add to every measured height.
    doc->setDocumentMargin(0);
    doc->setUndoRedoEnabled(false);
    const QFont font = toFont(style.font);
    doc->setDefaultFont(font);
    QTextOption opt;
    opt.setAlignment(toQt(style.hAlign));
    opt.setWrapMode(style.wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                   : QTextOption::NoWrap);
    doc->setDefaultTextOption(opt);
    // For example, 25.4 mm becomes 720 layout units.
    doc->setTextWidth(mmToLayout(widthMm));

    QTextCursor cursor(doc.get());
    QTextBlockFormat block;
    block.setAlignment(toQt(style.hAlign));
    cursor.setBlockFormat(block);
    QTextCharFormat fmt;
    fmt.setFont(font);
    fmt.setForeground(style.color);
    cursor.setBlockCharFormat(fmt);
    if (!style.markup) {
        insertPlain(cursor, text, fmt);
    } else {
        static const QRegularExpression tag(QStringLiteral("<(/?)([biu])>"),
                                            QRegularExpression::CaseInsensitiveOption);
        qsizetype pos = 0;
        auto it = tag.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            // Text before a tag is inserted before fmt changes. In "a<b>b</b>c", "a" goes in
            // plain, "b" bold and "c" plain again.
            insertPlain(cursor, text.mid(pos, m.capturedStart() - pos), fmt);
            const bool on = m.captured(1).isEmpty();
            const QChar which = m.captured(2).at(0).toLower();
            // Tags are not counted, so one closing tag ends several opening ones. Closing returns
            // to the base style: a font that is already bold stays bold after "</b>".
            if (which == u'b')
                fmt.setFontWeight(on ? QFont::Bold
                                     : (style.font.bold ? QFont::Bold : QFont::Normal));
            else if (which == u'i')
                fmt.setFontItalic(on || style.font.italic);
            else
                fmt.setFontUnderline(on || style.font.underline);
            pos = m.capturedEnd();
        }
        // The rest after the last tag, or the whole text when there is none.
        insertPlain(cursor, text.mid(pos), fmt);
    }
    return doc;
}

double documentHeightMm(const QTextDocument& doc)
{
    return layoutToMm(doc.documentLayout()->documentSize().height());
}

std::vector<double> lineBottomsMm(const QTextDocument& doc)
{
    std::vector<double> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const double top = doc.documentLayout()->blockBoundingRect(b).top();
        const QTextLayout* layout = b.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // A line's y is relative to its block, so the block's top is added to get a document
            // position.
            out.push_back(layoutToMm(top + line.y() + line.height()));
        }
    }
    return out;
}

} // namespace report::detail
