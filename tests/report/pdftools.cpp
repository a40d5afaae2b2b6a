/*
 * Reads a PDF by running the poppler command-line programs and parsing what they give back, so
 * those programs must be installed where QProcess finds them. Every tool call goes through run(),
 * which records a failure in the current test and returns an empty string without ending the test.
 * The callers turn that into an empty result of their own, such as a page count of -1 or a null
 * image.
 */
#include "tests/report/pdftools.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace pdftools {

namespace {

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // Gives up after 120000 ms. The exit code is looked at last, because it means something only
    // after a normal exit.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString()
                      << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

QString text(const QString& pdf)
{
    return run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
}

QString pageText(const QString& pdf, int pg)
{
    return run(QStringLiteral("pdftotext"),
               {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(pg),
                QStringLiteral("-l"), QString::number(pg), pdf, QStringLiteral("-")});
}

int pageCount(const QString& pdf)
{
    static const QRegularExpression re(QStringLiteral("^Pages:\\s+(\\d+)"),
                                       QRegularExpression::MultilineOption);
    const auto m = re.match(run(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QStringList fonts(const QString& pdf)
{
    QStringList lines = run(QStringLiteral("pdffonts"), {pdf}).split(u'\n', Qt::SkipEmptyParts);
    return lines.mid(2); // two heading lines
}

QImage page(const QString& pdf, int pg, int dpi)
{
    // The folder is removed on return, after QImage has read the file. With -singlefile the tool
    // writes exactly prefix.png, with no page number in the name.
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), QString::number(pg),
         QStringLiteral("-l"), QString::number(pg), QStringLiteral("-singlefile"),
         QStringLiteral("-png"), pdf, prefix});
    return QImage(prefix + QStringLiteral(".png"));
}

QStringList styledPieces(const QString& pdf)
{
    static const QRegularExpression re(QStringLiteral("<text [^>]*>(.*)</text>"));
    QStringList out;
    const QString xml = run(QStringLiteral("pdftohtml"),
                            {QStringLiteral("-xml"), QStringLiteral("-i"), QStringLiteral("-q"),
                             QStringLiteral("-stdout"), pdf});
    for (auto it = re.globalMatch(xml); it.hasNext();) {
        QString piece = it.next().captured(1);
        // The ampersand is decoded last: a printed &lt; arrives as &amp;lt; and must end as &lt;,
        // not as the sign itself.
        piece.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&#34;"), QStringLiteral("\""))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        out << piece;
    }
    return out;
}

QColor colorAtMm(const QImage& image, double xMm, double yMm, int dpi)
{
    // Truncates to a pixel: 30 mm at 72 dpi gives int(85.04) = 85. dpi must be the one the image
    // was rendered with.
    return image.pixelColor(int(xMm * dpi / 25.4), int(yMm * dpi / 25.4));
}

int indexOf(const QString& text, const QString& needle)
{
    return int(text.indexOf(needle));
}

void expectInOrder(const QString& text, const QStringList& pieces)
{
    // Starting at -1 lets the first piece sit at position 0 and makes a missing piece fail. Each
    // search takes the first occurrence in the whole text, so a piece must not also occur earlier
    // than the place meant.
    qsizetype last = -1;
    for (const QString& piece : pieces) {
        const qsizetype at = text.indexOf(piece);
        EXPECT_GT(at, last) << piece.toStdString() << " (out of order or missing) in:\n"
                            << text.toStdString();
        last = at;
    }
}

} // namespace pdftools
