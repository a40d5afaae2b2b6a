#pragma once

#include <QObject>

#include "rtl/export.h"

// Lifecycle notices of the plug-ins, process-wide. A plug-in's unload entry point emits
// unloading(form) before it closes and frees its process form, while the form still exists.
// Whatever outlives the form but holds parts of it (the progress monitor, whose timer belongs
// to the application object) connects here, stops and drops its pointers.
class CBP_EXPORT TPluginEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void notifyUnloading(QObject* form) { Q_EMIT unloading(form); }

Q_SIGNALS:
    void unloading(QObject* form);
};

// The one instance (created on first use on the GUI thread, never destroyed).
CBP_EXPORT TPluginEvents* PluginEvents();
