#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include "host/report/datasource.h"
#include "host/report/preparedreport.h"
#include "host/report/reportsink.h"
#include "host/report/reporttemplate.h"
#include "rtl/export.h"
#include "rtl/variant.h"

namespace report {

// A band report: a template, the datasets it names, a value event for its variables and a
// sink that receives the built pages.
//
// Text expressions: [PAGE#], [DATE], [TIME], [LINE#], [Dataset."FIELD"], and any other name,
// which is asked of the value event (left Empty, it prints as an empty text).
class CBP_EXPORT Report {
public:
    using ValueHandler = std::function<void(const QString& name, rtl::Variant& value)>;

    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    void setTemplate(ReportTemplate t);
    void loadTemplate(const QString& path);
    const ReportTemplate& reportTemplate() const { return template_; }

    // Binds a dataset name of the template to a source (not owned; nullptr unbinds). The
    // engine moves the cursor of data-band sources and never closes a source.
    void setDataSource(const QString& name, DataSource* source);
    DataSource* dataSource(const QString& name) const;

    void setValueHandler(ValueHandler handler) { onValue_ = std::move(handler); }

    // The moment printed by [DATE] and [TIME]; by default the moment the pages are built.
    void setFixedMoment(const QDateTime& moment) { fixedMoment_ = moment; }

    void setSink(std::unique_ptr<ReportSink> sink)
    {
        sink_ = std::move(sink);
        defaultSink_ = false;
    }
    // The component the report belongs to: without a sink of its own, the report previews in
    // the container that component was given (report::previewContainerOf), else in a dialog.
    void setPreviewOwner(const QObject* owner) { previewOwner_ = owner; }
    const QObject* previewOwner() const { return previewOwner_; }
    ReportSink* sink() const { return sink_.get(); }

    // Builds the pages afresh, discarding those built before. Raises rtl::Exception when a
    // data band or an expression names a dataset that is not bound.
    const PreparedReport& prepare();
    const PreparedReport& prepared() const { return prepared_; }

    // prepare(), then hand the pages to the sink (a preview sink when none was set).
    void showReport();

private:
    ReportTemplate template_;
    std::map<QString, DataSource*> sources_;
    ValueHandler onValue_;
    QDateTime fixedMoment_;
    std::unique_ptr<ReportSink> sink_;
    bool defaultSink_ = false;
    QPointer<const QObject> previewOwner_;
    PreparedReport prepared_;
};

} // namespace report
