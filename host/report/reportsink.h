#pragma once

#include <memory>

#include <QPointer>
#include <QPrintPreviewWidget>
#include <QString>
#include <QWidget>

#include "host/report/preparedreport.h"
#include "rtl/export.h"

class QPrinter;

namespace report {

// Where a built report goes when it is shown: the preview in the product, a PDF file in
// tests and in batch runs.
class CBP_EXPORT ReportSink {
public:
    virtual ~ReportSink();
    virtual void deliver(const PreparedReport& report) = 0;
};

// Writes the pages to a PDF file (fonts embedded); raises rtl::EInOutError when the file
// cannot be written.
CBP_EXPORT void writePdf(const PreparedReport& report, const QString& path);

class CBP_EXPORT PdfSink : public ReportSink {
public:
    explicit PdfSink(QString path) : path_(std::move(path)) {}
    void deliver(const PreparedReport& report) override;
    const QString& path() const { return path_; }
    int deliveries() const { return deliveries_; }

private:
    QString path_;
    int deliveries_ = 0;
};

// The preview: a modal preview dialog at 100 %, or, once a container is given, a preview
// widget inside that container (how a host form shows reports within itself). Printing goes
// to the default printer.
class CBP_EXPORT PreviewSink : public ReportSink {
public:
    explicit PreviewSink(QWidget* dialogParent = nullptr);
    ~PreviewSink() override;

    void setContainer(QWidget* container);
    QWidget* container() const { return container_; }
    // The embedded preview widget of the last delivery, or nullptr.
    QPrintPreviewWidget* previewWidget() const { return widget_; }

    void deliver(const PreparedReport& report) override;

private:
    QPointer<QWidget> dialogParent_;
    QPointer<QWidget> container_;
    QPointer<QPrintPreviewWidget> widget_;
    std::unique_ptr<QPrinter> printer_;
    std::shared_ptr<PreparedReport> shown_;
};

} // namespace report
