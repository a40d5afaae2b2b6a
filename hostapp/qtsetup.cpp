/*
 * Prepares the process for Qt by setting an environment variable and installing a message filter.
 * The runtime directory is tried first under a fixed per-user name, then under a unique one. The
 * filter passes what it does not drop to the handler saved in previousHandler.
 */
#include "hostapp/qtsetup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QtGlobal>

namespace hostapp {

namespace {

QtMessageHandler previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    static const QString dropped[] = {
        QStringLiteral("This plugin does not support setParent!"),
        QStringLiteral("This plugin does not support propagateSizeHints()"),
        QStringLiteral("This plugin does not support raise()"),
        QStringLiteral("This plugin does not support lower()"),
    };
    if (type == QtWarningMsg)
        for (const QString& d : dropped)
            if (message == d)
                return;
    previousHandler(type, context, message);
}

// A directory of ours with mode 0700, as the runtime directory must be.
bool usable(const QByteArray& path)
{
    struct stat st {};
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // lstat does not follow a symbolic link, so a link under this name is refused even if it leads
    // to a directory of ours.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 0777) == 0700 || ::chmod(path.constData(), 0700) == 0;
}

} // namespace

void prepareRuntimeDirectory()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    // Where Qt itself would put it, made as Qt wants it; else a fresh one.
    const passwd* pw = ::getpwuid(::geteuid());
    const QByteArray user = pw ? QByteArray(pw->pw_name) : QByteArray::number(::geteuid());
    QByteArray path = QDir::tempPath().toLocal8Bit() + "/runtime-" + user;
    if (!usable(path)) {
        // mkdtemp overwrites the six X's in place, so path then holds the real name.
        path = QDir::tempPath().toLocal8Bit() + "/runtime-XXXXXX";
        if (!::mkdtemp(path.data()))
            return; // Qt then says so itself
    }
    qputenv("XDG_RUNTIME_DIR", path);
}

void quietWindowManagerWarnings()
{
    // Call this once: a second call would save quietHandler as its own predecessor, and it would
    // call itself without end.
    previousHandler = qInstallMessageHandler(quietHandler);
}

} // namespace hostapp
