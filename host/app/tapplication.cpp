/*
 * Keeps the host's components in insertion order behind QPointers, shows exceptions and answers
 * for the executable's name and title. An entry turns null when its object is freed elsewhere, so
 * counting, indexing and searching first drop such entries through purge. Exceptions go to the
 * installed handler or, without one, to an error box.
 */
#include "host/app/tapplication.h"

#include <algorithm>

#include <QCoreApplication>

#include "host/ui/dialogs.h"
#include "rtl/errors.h"

TApplication::TApplication(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("Application"));
}

TApplication::~TApplication()
{
    DestroyComponents();
}

void TApplication::ProcessMessages()
{
    // Event handlers run inside this call, so the caller's objects may have changed or gone when
    // it returns.
    QCoreApplication::processEvents();
}

QString TApplication::ExeName() const
{
    return QCoreApplication::applicationFilePath();
}

QString TApplication::Title() const
{
    return title_.isEmpty() ? QCoreApplication::applicationName() : title_;
}

QString TApplication::ExceptionMessage(std::exception_ptr error)
{
    if (!error)
        return QString();
    try {
        // Rethrowing is the way to reach the type behind an exception_ptr. rtl::Exception is
        // caught first so that its own text is used even where it also counts as a std::exception.
        std::rethrow_exception(error);
    } catch (const rtl::Exception& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Error desconocido");
    }
}

void TApplication::HandleException(std::exception_ptr error)
{
    // The default argument is null when no exception is being handled, and then nothing is shown.
    if (!error)
        return;
    if (onException_) {
        onException_(error);
        return;
    }
    hostfw::showDialog(hostfw::DialogKind::Error, Title(), ExceptionMessage(error));
}

void TApplication::purge() const
{
    // Works from const methods because the list is mutable; the order of the live entries is kept.
    components_.erase(std::remove_if(components_.begin(), components_.end(),
                                     [](const QPointer<QObject>& p) { return p.isNull(); }),
                      components_.end());
}

void TApplication::InsertComponent(QObject* component)
{
    if (!component)
        return;
    purge();
    for (const auto& p : components_)
        if (p.data() == component)
            return;
    components_.emplace_back(component);
}

void TApplication::RemoveComponent(QObject* component)
{
    components_.erase(std::remove_if(components_.begin(), components_.end(),
                                     [component](const QPointer<QObject>& p) {
                                         return p.isNull() || p.data() == component;
                                     }),
                      components_.end());
}

int TApplication::ComponentCount() const
{
    purge();
    return static_cast<int>(components_.size());
}

QObject* TApplication::Components(int index) const
{
    // Purging first makes the index count live components only, so an index can shift once an
    // earlier component is freed.
    purge();
    if (index < 0 || index >= static_cast<int>(components_.size()))
        throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return components_[static_cast<size_t>(index)].data();
}

QObject* TApplication::FindComponent(const QString& name) const
{
    // Unnamed components have an empty objectName and would otherwise match an empty name.
    if (name.isEmpty())
        return nullptr;
    purge();
    for (const auto& p : components_)
        if (p && p->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return p.data();
    return nullptr;
}

void TApplication::DestroyComponents()
{
    while (!components_.empty()) {
        QPointer<QObject> last = components_.back();
        // The entry leaves the list before the delete, so a destructor that inserts or removes
        // components works on a consistent list; whatever it inserts is freed by a later turn of
        // the loop.
        components_.pop_back();
        delete last.data(); // nullptr when freed elsewhere
    }
}

TApplication* Application()
{
    static TApplication* app = new TApplication();
    return app;
}
