#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>

#include "rtl/export.h"

namespace hostfw {

enum class DialogKind { Information, Warning, Error, Confirmation };
enum class DialogButton { None, Ok, Yes, No, Cancel };

// One message box as it was asked for, and the button that closed it.
struct DialogRecord {
    DialogKind kind;
    QString title;
    QString text;
    std::vector<DialogButton> buttons;
    DialogButton answer;
};

// Message boxes and confirmations. The product shows QMessageBox; tests install a
// ScriptedDialogs that answers from a script and records every box.
class CBP_EXPORT Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shown modally on the GUI thread; returns the button that closed the box.
    virtual DialogButton ask(DialogKind kind, const QString& title, const QString& text,
                             const std::vector<DialogButton>& buttons) = 0;
};

class CBP_EXPORT MessageBoxDialogs : public Dialogs {
public:
    DialogButton ask(DialogKind kind, const QString& title, const QString& text,
                     const std::vector<DialogButton>& buttons) override;
};

// Answers each box with the next scripted button (or the first offered one when the script is
// empty) and records it. Safe to use from any thread.
class CBP_EXPORT ScriptedDialogs : public Dialogs {
public:
    DialogButton ask(DialogKind kind, const QString& title, const QString& text,
                     const std::vector<DialogButton>& buttons) override;
    void script(DialogButton answer);
    std::vector<DialogRecord> records() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<DialogButton> script_;
    std::vector<DialogRecord> records_;
};

// The process-wide service (a MessageBoxDialogs until one is installed). install() returns the
// previous service so that a test can put it back.
CBP_EXPORT Dialogs& dialogs();
CBP_EXPORT std::unique_ptr<Dialogs> installDialogs(std::unique_ptr<Dialogs> service);

// Shows a box from any thread: on the GUI thread directly, from another thread through a
// blocking queued call, so the caller goes on only after the box was dismissed.
CBP_EXPORT DialogButton showDialog(DialogKind kind, const QString& title, const QString& text,
                                   const std::vector<DialogButton>& buttons = {DialogButton::Ok});

// The platform's message-box shapes; a box without a title of its own takes the application's
// title (Application()->Title()).
CBP_EXPORT void showMessage(const QString& text); // information
CBP_EXPORT void showError(const QString& title, const QString& text);
CBP_EXPORT void showInformation(const QString& title, const QString& text);
CBP_EXPORT bool confirm(const QString& text); // Yes/No; true on Yes

} // namespace hostfw
