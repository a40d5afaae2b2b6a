/*
 * Routes message boxes through a replaceable service, so the same calls can open real boxes or
 * draw on scripted answers. The convenience functions all go through showDialog, which moves the
 * call to the application's thread when needed and then asks the installed service. Enum
 * conversions keep Qt's button and icon types out of the interface. The service slot always holds
 * an object once an install has finished, so dialogs() can dereference it without a check.
 */
#include "host/ui/dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

#include "host/app/tapplication.h"

namespace hostfw {

namespace {

// Returns the slot by reference so that installDialogs can replace its content. The default
// service is created on first use.
std::unique_ptr<Dialogs>& service()
{
    static std::unique_ptr<Dialogs> s = std::make_unique<MessageBoxDialogs>();
    return s;
}

QMessageBox::StandardButton standardButton(DialogButton b)
{
    switch (b) {
    case DialogButton::Ok:
        return QMessageBox::Ok;
    case DialogButton::Yes:
        return QMessageBox::Yes;
    case DialogButton::No:
        return QMessageBox::No;
    case DialogButton::Cancel:
        return QMessageBox::Cancel;
    case DialogButton::None:
        break;
    }
    return QMessageBox::NoButton;
}

DialogButton fromStandard(int b)
{
    switch (b) {
    case QMessageBox::Ok:
        return DialogButton::Ok;
    case QMessageBox::Yes:
        return DialogButton::Yes;
    case QMessageBox::No:
        return DialogButton::No;
    case QMessageBox::Cancel:
        return DialogButton::Cancel;
    default:
        return DialogButton::None;
    }
}

QMessageBox::Icon iconOf(DialogKind kind)
{
    switch (kind) {
    case DialogKind::Information:
        return QMessageBox::Information;
    case DialogKind::Warning:
        return QMessageBox::Warning;
    case DialogKind::Error:
        return QMessageBox::Critical;
    case DialogKind::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

DialogButton MessageBoxDialogs::ask(DialogKind kind, const QString& title, const QString& text,
                                    const std::vector<DialogButton>& buttons)
{
    QMessageBox box(iconOf(kind), title, text, QMessageBox::NoButton, QApplication::activeWindow());
    for (DialogButton b : buttons)
        box.addButton(standardButton(b));
    // An empty list still gives an OK button; ScriptedDialogs likewise answers Ok in that case.
    if (buttons.empty())
        box.addButton(QMessageBox::Ok);
    return fromStandard(box.exec());
}

DialogButton ScriptedDialogs::ask(DialogKind kind, const QString& title, const QString& text,
                                  const std::vector<DialogButton>& buttons)
{
    std::lock_guard lock(mutex_);
    // The fallback when the script has run out. With a script of just No, two Yes/No questions are
    // answered No, then Yes, the first button offered.
    DialogButton answer = buttons.empty() ? DialogButton::Ok : buttons.front();
    if (!script_.empty()) {
        answer = script_.front();
        script_.pop_front();
    }
    // Recorded under the same lock that took the answer, so the records follow the order in which
    // answers were given out.
    records_.push_back({kind, title, text, buttons, answer});
    return answer;
}

void ScriptedDialogs::script(DialogButton answer)
{
    std::lock_guard lock(mutex_);
    script_.push_back(answer);
}

// Returns a copy, so the caller can read it while other threads go on asking.
std::vector<DialogRecord> ScriptedDialogs::records() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

void ScriptedDialogs::clear()
{
    std::lock_guard lock(mutex_);
    script_.clear();
    records_.clear();
}

Dialogs& dialogs()
{
    return *service();
}

// Passing null restores the message-box default. The caller owns the returned service, and
// references obtained earlier from dialogs() point to that one, not to the new one.
std::unique_ptr<Dialogs> installDialogs(std::unique_ptr<Dialogs> next)
{
    std::unique_ptr<Dialogs> previous = std::move(service());
    service() = next ? std::move(next) : std::make_unique<MessageBoxDialogs>();
    return previous;
}

DialogButton showDialog(DialogKind kind, const QString& title, const QString& text,
                        const std::vector<DialogButton>& buttons)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the current thread would deadlock, so that case asks directly.
    // Without an application object there is no thread to switch to.
    if (!app || QThread::currentThread() == app->thread())
        return dialogs().ask(kind, title, text, buttons);
    DialogButton answer = DialogButton::None;
    // Capturing locals by reference works because this thread waits until the lambda has run. The
    // application's thread must be processing events, or the wait does not end.
    QMetaObject::invokeMethod(
        app, [&] { answer = dialogs().ask(kind, title, text, buttons); },
        Qt::BlockingQueuedConnection);
    return answer;
}

void showMessage(const QString& text)
{
    showDialog(DialogKind::Information, Application()->Title(), text);
}

void showError(const QString& title, const QString& text)
{
    showDialog(DialogKind::Error, title, text);
}

void showInformation(const QString& title, const QString& text)
{
    showDialog(DialogKind::Information, title, text);
}

// Anything other than Yes counts as a refusal. Yes is listed first, so ScriptedDialogs with an
// empty script confirms.
bool confirm(const QString& text)
{
    return showDialog(DialogKind::Confirmation, Application()->Title(), text,
                      {DialogButton::Yes, DialogButton::No}) == DialogButton::Yes;
}

} // namespace hostfw
