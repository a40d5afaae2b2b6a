#pragma once

// The exported C ABI of libCBpDecom.so (docs/plugin-abi.md). Strings: BSTR is the OLE string
// layer of the host framework (host/ole/bstr.h); the W forms take null-terminated UTF-16.
// No C++ exception leaves these functions: failures are shown through the host's dialogs
// service and the load returns 0.

#include <cstdint>

#include "host/ole/bstr.h"

#define CBP_PLUGIN_API extern "C" __attribute__((visibility("default")))

// Load entry points: the session in parameters 2 to 9, result the form's window handle (0
// when the load failed). Parameter 1 is ignored.
CBP_PLUGIN_API uint32_t NOpLoadDll(int32_t pInIgnorado, BSTR pStProtocolo, BSTR pStAliasCnx,
                                   BSTR pStParSrv, BSTR pStParUsu, BSTR pStParPas, BSTR pStParEmp,
                                   BSTR pStParHpv, BSTR pStVersionFecha);
CBP_PLUGIN_API uint32_t NOpLoadDllW(int32_t pInIgnorado, const char16_t* pStProtocolo,
                                    const char16_t* pStAliasCnx, const char16_t* pStParSrv,
                                    const char16_t* pStParUsu, const char16_t* pStParPas,
                                    const char16_t* pStParEmp, const char16_t* pStParHpv,
                                    const char16_t* pStVersionFecha);
CBP_PLUGIN_API void NOpUnLoadDll(void);

// Server identity: a fresh BSTR the caller frees with SysFreeString.
CBP_PLUGIN_API BSTR getServerGuidNet(void);
CBP_PLUGIN_API BSTR getServerNameNet(void);
CBP_PLUGIN_API BSTR getServerPublicT(void);
// Server identity: a constant text of the library, also stored through pOut when not null.
CBP_PLUGIN_API const char16_t* getServerGuidNetW(const char16_t** pOut);
CBP_PLUGIN_API const char16_t* getServerNameNetW(const char16_t** pOut);
CBP_PLUGIN_API const char16_t* getServerPublicTW(const char16_t** pOut);

// Resizing of the form of the last load; nothing without a form.
CBP_PLUGIN_API void CambiarAltura(int32_t pInAltura);
CBP_PLUGIN_API void CambiarTamano(int32_t pInAncho, int32_t pInAlto);
// Both texts are decimal integers (null-terminated UTF-16, read once).
CBP_PLUGIN_API void CambiarTamanoW(const char16_t* pStAncho, const char16_t* pStAlto);

// Function types, for hosts that resolve the exports with dlsym.
extern "C" {
typedef uint32_t (*TNOpLoadDll)(int32_t, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR);
typedef uint32_t (*TNOpLoadDllW)(int32_t, const char16_t*, const char16_t*, const char16_t*,
                                 const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                 const char16_t*);
typedef void (*TNOpUnLoadDll)(void);
typedef BSTR (*TGetServerText)(void);
typedef const char16_t* (*TGetServerTextW)(const char16_t**);
typedef void (*TCambiarAltura)(int32_t);
typedef void (*TCambiarTamano)(int32_t, int32_t);
typedef void (*TCambiarTamanoW)(const char16_t*, const char16_t*);
}
