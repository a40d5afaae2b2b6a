#pragma once

#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "rtl/export.h"

// The host's application object. It keeps its own list of owned components (data modules,
// forms), because a widget's QObject parent is also its visual parent and forms cannot be
// children of the Qt application. Owned components are freed by DestroyComponents or when
// the object is destroyed; one freed elsewhere simply leaves the list.
class CBP_EXPORT TApplication : public QObject {
    Q_OBJECT
public:
    explicit TApplication(QObject* parent = nullptr);
    ~TApplication() override;

    // The company being worked on (the host keeps it here).
    qint32 Tag() const { return tag_; }
    void setTag(qint32 tag) { tag_ = tag; }

    // Handles the pending window messages (events) and returns.
    void ProcessMessages();
    // File name, with folder, of the running executable.
    QString ExeName() const;

    // ---- Owned components ----
    void InsertComponent(QObject* component);  // takes ownership; once per component
    void RemoveComponent(QObject* component);  // gives ownership back to the caller
    int ComponentCount() const;
    QObject* Components(int index) const;  // EListError "List index out of bounds (<i>)"
    // The owned component of that name (letter case ignored, as component names); nullptr.
    QObject* FindComponent(const QString& name) const;
    // Frees the owned components, the last inserted first.
    void DestroyComponents();

private:
    void purge() const;
    qint32 tag_ = 0;
    mutable std::vector<QPointer<QObject>> components_;
};

// The process-wide application object of the host, created on first use and never destroyed
// by itself (the host frees its components with DestroyComponents before it ends).
CBP_EXPORT TApplication* Application();
