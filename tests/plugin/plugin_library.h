/*
 * Opens the built library on first use and hands the tests its exports as typed function pointers.
 * Calls therefore go through the exported symbols, as they do for a host. Problems with opening or
 * resolving are reported as test failures, and the pointers concerned stay null.
 */
#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "plugin/UCrearProceso.h"

// The built libCBpDecom.so, opened as a host opens it, with every export resolved.
namespace testplugin {

struct Exports {
    TNOpLoadDll NOpLoadDll = nullptr;
    TNOpLoadDllW NOpLoadDllW = nullptr;
    TNOpUnLoadDll NOpUnLoadDll = nullptr;
    TGetServerText getServerGuidNet = nullptr, getServerNameNet = nullptr,
                   getServerPublicT = nullptr;
    TGetServerTextW getServerGuidNetW = nullptr, getServerNameNetW = nullptr,
                    getServerPublicTW = nullptr;
    TCambiarAltura CambiarAltura = nullptr;
    TCambiarTamano CambiarTamano = nullptr;
    TCambiarTamanoW CambiarTamanoW = nullptr;
};

// Opened once per process and kept (a host never closes it either).
inline const Exports& plugin()
{
    // A function-local static is initialised once, even with several threads, so a failure is
    // reported only in the test that calls first.
    static const Exports e = [] {
        Exports x;
        // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL
        // keeps the library's symbols out of global lookup.
        void* h = dlopen(CBP_BINARY_DIR "/lib/libCBpDecom.so", RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            ADD_FAILURE() << dlerror();
            return x;
        }
        auto get = [h](const char* name) {
            void* p = dlsym(h, name);
            // EXPECT lets the remaining names be checked too.
            EXPECT_NE(p, nullptr) << "missing export " << name;
            return p;
        };
        // dlsym gives an untyped pointer, so nothing checks these casts against the real
        // signatures; name and type must be kept in step by hand.
        x.NOpLoadDll = reinterpret_cast<TNOpLoadDll>(get("NOpLoadDll"));
        x.NOpLoadDllW = reinterpret_cast<TNOpLoadDllW>(get("NOpLoadDllW"));
        x.NOpUnLoadDll = reinterpret_cast<TNOpUnLoadDll>(get("NOpUnLoadDll"));
        x.getServerGuidNet = reinterpret_cast<TGetServerText>(get("getServerGuidNet"));
        x.getServerNameNet = reinterpret_cast<TGetServerText>(get("getServerNameNet"));
        x.getServerPublicT = reinterpret_cast<TGetServerText>(get("getServerPublicT"));
        x.getServerGuidNetW = reinterpret_cast<TGetServerTextW>(get("getServerGuidNetW"));
        x.getServerNameNetW = reinterpret_cast<TGetServerTextW>(get("getServerNameNetW"));
        x.getServerPublicTW = reinterpret_cast<TGetServerTextW>(get("getServerPublicTW"));
        x.CambiarAltura = reinterpret_cast<TCambiarAltura>(get("CambiarAltura"));
        x.CambiarTamano = reinterpret_cast<TCambiarTamano>(get("CambiarTamano"));
        x.CambiarTamanoW = reinterpret_cast<TCambiarTamanoW>(get("CambiarTamanoW"));
        return x;
    }();
    return e;
}

// The pointer belongs to s and is valid only while s lives unchanged.
inline const char16_t* u16(const QString& s)
{
    return reinterpret_cast<const char16_t*>(s.utf16());
}

} // namespace testplugin
