/*
 * Delivers a prepared report either to a PDF file or to an on-screen preview. Both routes set the
 * page size through the same helper, zero the device margins and hand the painting to paintReport.
 * The PDF route paints once and checks for failure at both ends. The preview paints on request,
 * possibly many times, so each paint callback shares ownership of a copy of the report. For the
 * embedded preview, the sink also keeps the printer alive as long as the widget that points to it.
 */
#include "host/report/reportsink.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QVBoxLayout>
#include <QWidget>

#include "host/report/pagepainter.h"
#include "rtl/errors.h"

namespace report {

namespace {

QPageSize pageSizeOf(const PreparedReport& r)
{
    // The fuzzy match lets a size close to a standard one count as that standard, so 215.9 x 279.4
    // mm becomes Letter.
    return QPageSize(r.pageSize, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
}

void setupPrinter(QPrinter& printer, const PreparedReport& r)
{
    // Puts the painter's origin at the corner of the paper instead of the printable area.
    printer.setFullPage(true);
    printer.setPageSize(pageSizeOf(r));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    printer.setDocName(r.name);
}

void paintOnPrinter(QPrinter* printer, const PreparedReport& r)
{
    QPainter painter(printer);
    paintReport(painter, *printer, r);
}

} // namespace

ReportSink::~ReportSink() = default;

void writePdf(const PreparedReport& report, const QString& path)
{
    QPdfWriter pdf(path);
    pdf.setResolution(1200);
    pdf.setPageSize(pageSizeOf(report));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    pdf.setTitle(report.name);
    pdf.setCreator(QStringLiteral("CBpDecom"));
    QPainter painter;
    if (!painter.begin(&pdf))
        throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo %1").arg(path));
    paintReport(painter, pdf, report);
    // Ending explicitly exposes a failure while the file is being finished; the painter's
    // destructor would discard that result.
    if (!painter.end())
        throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo %1").arg(path));
}

void PdfSink::deliver(const PreparedReport& report)
{
    writePdf(report, path_);
    ++deliveries_;
}

PreviewSink::PreviewSink(QWidget* dialogParent) : dialogParent_(dialogParent) {}

PreviewSink::~PreviewSink()
{
    delete widget_.data(); // it paints from printer_ and shown_, which go with this sink
}

void PreviewSink::setContainer(QWidget* container)
{
    container_ = container;
}

void PreviewSink::deliver(const PreparedReport& report)
{
    // The pages are kept while the preview may repaint them.
    auto shown = std::make_shared<PreparedReport>(report);
    if (!container_) {
        QPrinter printer(QPrinter::HighResolution);
        setupPrinter(printer, *shown);
        QPrintPreviewDialog dialog(&printer, dialogParent_);
        dialog.setWindowTitle(shown->name);
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                         [shown](QPrinter* p) { paintOnPrinter(p, *shown); });
        if (auto* view = dialog.findChild<QPrintPreviewWidget*>())
            view->setZoomFactor(1.0);
        // Blocks until the dialog closes, so the local printer outlives its use; the dialog,
        // declared later, is destroyed first.
        dialog.exec();
        return;
    }
    // The old widget holds a raw pointer to the old printer, so it must go before printer_ is
    // replaced. If its container already destroyed it, the QPointer is null and the delete does
    // nothing.
    delete widget_.data();
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    setupPrinter(*printer_, *shown);
    shown_ = shown;
    widget_ = new QPrintPreviewWidget(printer_.get(), container_);
    widget_->setObjectName(QStringLiteral("ReportPreview"));
    QObject::connect(widget_, &QPrintPreviewWidget::paintRequested, widget_,
                     [shown](QPrinter* p) { paintOnPrinter(p, *shown); });
    // A container that already has a layout keeps it, and the preview is added to that one.
    if (!container_->layout()) {
        auto* layout = new QVBoxLayout(container_);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    container_->layout()->addWidget(widget_);
    widget_->setZoomFactor(1.0);
    widget_->updatePreview();
    widget_->show();
}

} // namespace report
