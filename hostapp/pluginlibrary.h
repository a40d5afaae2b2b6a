#pragma once

#include <cstdint>

#include <QString>

#include "plugin/UCrearProceso.h"

namespace hostapp {

// The session handed to the plug-in's load entry point.
struct Session {
    QString protocol, alias, server, user, password, company, params, versionDate;
};

struct Options;
// The session the options name, with the password obtained as obtainPassword says.
Session sessionFromOptions(const Options& options);

// The process plug-in, opened with dlopen. It stays mapped until the process ends: objects
// of the plug-in's classes (and Qt's records of them) may outlive an unload.
class PluginLibrary {
public:
    // Opens the library and resolves its entry points; raises rtl::Exception with dlerror's
    // text when the file or an entry point is missing.
    explicit PluginLibrary(const QString& path);
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    // The window handle of the plug-in's form, 0 when the load failed (the plug-in has shown
    // why).
    uint32_t load(const Session& session);
    // Frees the plug-in's form and modules; safe when nothing is loaded.
    void unload();
    bool loaded() const { return loaded_; }

    void cambiarTamano(int width, int height) const { cambiarTamano_(width, height); }

    // The folder of the executable, then ../lib: where the plug-in is looked for by default.
    static QString defaultPath();

private:
    void* handle_ = nullptr;
    TNOpLoadDllW load_ = nullptr;
    TNOpUnLoadDll unload_ = nullptr;
    TCambiarTamano cambiarTamano_ = nullptr;
    bool loaded_ = false;
};

} // namespace hostapp
