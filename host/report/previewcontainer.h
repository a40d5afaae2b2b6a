#pragma once

#include <QObject>
#include <QWidget>

#include "rtl/export.h"

namespace report {

// Where the reports of a component preview: a container widget inside a form (set by the
// form's TsAsignarRptPreview and cleared when the form goes), or nullptr for the dialog.
CBP_EXPORT QWidget* previewContainerOf(const QObject* owner);
CBP_EXPORT void setPreviewContainerOf(QObject* owner, QWidget* container);

} // namespace report
