/*
 * Keeps the preview container as a dynamic property of its owner; a null owner has no container,
 * and setting a null container removes the property.
 */
#include "host/report/previewcontainer.h"

#include <QVariant>

namespace report {

namespace {
const char* const kProperty = "rptPreviewContainer";
}

QWidget* previewContainerOf(const QObject* owner)
{
    if (!owner)
        return nullptr;
    return qobject_cast<QWidget*>(owner->property(kProperty).value<QObject*>());
}

void setPreviewContainerOf(QObject* owner, QWidget* container)
{
    if (owner)
        owner->setProperty(kProperty,
                           container ? QVariant::fromValue<QObject*>(container) : QVariant());
}

} // namespace report
