/*
 * Holds a template, its bound sources and a sink, and builds the pages anew on each prepare().
 * Showing always prepares first, then delivers.
 */
#include "host/report/report.h"

#include "host/report/layout.h"
#include "host/report/previewcontainer.h"

namespace report {

Report::Report() = default;
Report::~Report() = default;

void Report::setTemplate(ReportTemplate t)
{
    template_ = std::move(t);
}

void Report::loadTemplate(const QString& path)
{
    template_ = ReportTemplate::load(path);
}

void Report::setDataSource(const QString& name, DataSource* source)
{
    if (source)
        sources_[name] = source;
    else
        sources_.erase(name);
}

DataSource* Report::dataSource(const QString& name) const
{
    const auto it = sources_.find(name);
    return it == sources_.end() ? nullptr : it->second;
}

const PreparedReport& Report::prepare()
{
    // Cleared first, so that a failed build leaves no earlier pages behind.
    prepared_ = PreparedReport{};
    const QDateTime moment = fixedMoment_.isValid() ? fixedMoment_ : QDateTime::currentDateTime();
    prepared_ = detail::buildPages(template_, sources_, onValue_, moment);
    return prepared_;
}

void Report::showReport()
{
    prepare();
    if (!sink_) {
        sink_ = std::make_unique<PreviewSink>();
        defaultSink_ = true;
    }
    // The container is looked up at each showing, since it may have changed. The cast holds
    // because setSink() resets the flag.
    if (defaultSink_)
        static_cast<PreviewSink*>(sink_.get())->setContainer(previewContainerOf(previewOwner_));
    sink_->deliver(prepared_);
}

} // namespace report
