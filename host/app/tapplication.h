#pragma once

#include <exception>
#include <functional>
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
    // The title of the application's message boxes (the Qt application name by default).
    QString Title() const;
    void setTitle(const QString& title) { title_ = title; }

    // ---- Exceptions that reach the application ----
    // Shows the exception (the current one by default) through OnException when set, else as
    // an error box with its message through the dialogs service.
    void HandleException(std::exception_ptr error = std::current_exception());
    // The message shown for an exception: rtl::Exception's text, what() of others.
    static QString ExceptionMessage(std::exception_ptr error);
    using ExceptionEvent = std::function<void(std::exception_ptr)>;
    void setOnException(ExceptionEvent e) { onException_ = std::move(e); }
    // Runs fn; an exception it raises goes to HandleException instead of up the event loop
    // (the way control event handlers run).
    template <typename F>
    void Guard(F&& fn)
    {
        try {
            fn();
        } catch (...) {
            HandleException(std::current_exception());
        }
    }

    // ---- Owned components ----
    void InsertComponent(QObject* component); // takes ownership; once per component
    void RemoveComponent(QObject* component); // gives ownership back to the caller
    int ComponentCount() const;
    QObject* Components(int index) const; // EListError "List index out of bounds (<i>)"
    // The owned component of that name (letter case ignored, as component names); nullptr.
    QObject* FindComponent(const QString& name) const;
    // Frees the owned components, the last inserted first.
    void DestroyComponents();

private:
    void purge() const;
    qint32 tag_ = 0;
    QString title_;
    ExceptionEvent onException_;
    mutable std::vector<QPointer<QObject>> components_;
};

// The process-wide application object of the host, created on first use and never destroyed
// by itself (the host frees its components with DestroyComponents before it ends).
CBP_EXPORT TApplication* Application();
