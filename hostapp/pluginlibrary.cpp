/*
 * Loads the plug-in's shared library and calls its exported entry points. The constructor opens
 * the library and resolves the functions, so a missing one fails before load() can run. load()
 * passes the session and returns the window handle; unload() undoes it once, however many callers
 * ask.
 */
#include "hostapp/pluginlibrary.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "hostapp/options.h"
#include "hostapp/password.h"
#include "rtl/errors.h"

namespace hostapp {

Session sessionFromOptions(const Options& options)
{
    Session session;
    session.protocol = options.protocol;
    session.alias = options.alias;
    session.server = options.server;
    session.user = options.user;
    // May wait at a terminal prompt, or raise when no password can be had.
    session.password = obtainPassword(options);
    session.company = options.company;
    session.params = options.params;
    session.versionDate = options.versionDate;
    return session;
}

namespace {

const QString kFileName = QStringLiteral("libCBpDecom.so");

// T is the function pointer type; nothing checks it against the library, so it must match the
// exported function's real signature.
template <typename T>
T resolve(void* handle, const char* name)
{
    dlerror();
    void* p = dlsym(handle, name);
    if (!p)
        throw rtl::Exception(QStringLiteral("El complemento no exporta %1")
                                 .arg(QLatin1String(name)));
    return reinterpret_cast<T>(p);
}

} // namespace

// For a program in /opt/app/bin this tries bin, then lib/cbpdecom, then lib under /opt/app. The
// last path is returned unchecked, and dlopen reports it if the file is absent.
QString PluginLibrary::defaultPath()
{
    const QDir exeDir(QCoreApplication::applicationDirPath());
    const QString beside = exeDir.filePath(kFileName);
    if (QFileInfo::exists(beside))
        return beside;
    // An installed tree keeps it with the project's libraries.
    const QString installed = QDir::cleanPath(exeDir.filePath(QStringLiteral("../lib/cbpdecom/") +
                                                              kFileName));
    if (QFileInfo::exists(installed))
        return installed;
    return QDir::cleanPath(exeDir.filePath(QStringLiteral("../lib/") + kFileName));
}

PluginLibrary::PluginLibrary(const QString& path)
{
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call; RTLD_LOCAL keeps
    // the plug-in's symbols from libraries loaded afterwards.
    handle_ = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw rtl::Exception(QStringLiteral("No se pudo cargar el complemento %1: %2")
                                 .arg(path, QString::fromLocal8Bit(dlerror())));
    load_ = resolve<TNOpLoadDllW>(handle_, "NOpLoadDllW");
    unload_ = resolve<TNOpUnLoadDll>(handle_, "NOpUnLoadDll");
    cambiarTamano_ = resolve<TCambiarTamano>(handle_, "CambiarTamano");
}

PluginLibrary::~PluginLibrary()
{
    unload();
}

uint32_t PluginLibrary::load(const Session& session)
{
    const Session& s = session;
    // The pointer belongs to the QString, so each session string must stay alive and unchanged
    // until load_ returns.
    auto w = [](const QString& t) { return reinterpret_cast<const char16_t*>(t.utf16()); };
    const uint32_t handle = load_(0, w(s.protocol), w(s.alias), w(s.server), w(s.user),
                                  w(s.password), w(s.company), w(s.params), w(s.versionDate));
    loaded_ = true; // even a failed load may be unloaded safely
    return handle;
}

void PluginLibrary::unload()
{
    if (!loaded_)
        return;
    // Cleared before the call, so an unload requested from inside unload_ returns at once.
    loaded_ = false;
    unload_();
}

} // namespace hostapp
