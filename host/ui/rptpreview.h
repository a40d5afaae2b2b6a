#pragma once

#include <QObject>
#include <QWidget>

#include "rtl/export.h"

namespace hostfw {

// A component whose reports can preview inside a form: TsAsignarRptPreview hands it the
// container to give its preview sinks (report::PreviewSink::setContainer).
class CBP_EXPORT IRptPreviewOwner {
public:
    virtual ~IRptPreviewOwner();
    virtual void setRptPreviewContainer(QWidget* container) = 0;
};

// The container TsAsignarRptPreview assigned to a component (also for components that do not
// implement the interface and look it up when they show a report); nullptr when none.
CBP_EXPORT QWidget* rptPreviewContainer(const QObject* component);

} // namespace hostfw
