// Unit UCrearProceso: the exported entry points of libCBpDecom.so.
#include "plugin/UCrearProceso.h"

#include <new>

#include <QPointer>

#include "gnlibre/UGnLibre.h"
#include "host/app/globals.h"
#include "host/app/pluginevents.h"
#include "host/app/tapplication.h"
#include "host/ole/bstr.h"
#include "host/ui/dialogs.h"
#include "host/ui/tfrmformaprocesos.h"
#include "plugin/CrearProceso.h"
#include "plugin/SepararParametros.h"
#include "process/UBpDecom.h"
#include "rtl/convert.h"
#include "rtl/errors.h"
#include "rtl/strutils.h"

namespace {

constexpr char16_t kServerGUID[] = u"{153CB58C-D6E7-4A4C-91BF-5B8A5C80EDD2}";
constexpr char16_t kServerName[] = u"NBpDecom.NBpDecomDmr";
constexpr char16_t kServerGUIDNet[] = u"{03969A32-E845-49C4-A0A4-15845A6C4A7F}";
constexpr char16_t kServerNameNet[] = u"NBpDecomBD.NBpDecom";
constexpr char16_t kPublicKeyToken[] = u"" CBP_PUBLIC_KEY_TOKEN;
static_assert(sizeof(kPublicKeyToken) / sizeof(char16_t) == 17,
              "the public key token is 16 hexadecimal digits");

QString text(const char16_t* s)
{
    return s ? QString::fromUtf16(s) : QString();
}

// The module's references: the objects of the last load, and the form the resizing
// exports act on.
cbp::ReferenciasProceso gRefs;
QPointer<TFrmFormaProcesos> gFrmForma;

void mostrarExcepcion(const QString& message)
{
    hostfw::showDialog(hostfw::DialogKind::Error, Application()->Title(), message);
}

// Nothing may leave a C entry point as an exception: the application object shows it, as it
// shows the exceptions of event handlers.
template <typename F>
void protegido(F&& f)
{
    try {
        f();
    } catch (...) {
        try {
            Application()->HandleException(std::current_exception());
        } catch (...) {
        }
    }
}

// Frees what a load created, the form first; the references go null.
void liberar()
{
    if (TFrmFormaProcesos* form = gRefs.FrmBpDecom.data()) {
        PluginEvents()->notifyUnloading(form);
        form->close();
        delete form;
    }
    delete gRefs.DtmGnLibre.data();
    delete gRefs.DtmBpDecom.data();
    gRefs = {};
    gFrmForma = nullptr;
}

struct Sesion {
    QString protocolo, alias, servidor, usuario, clave, empresa, parametros, versionFecha;
};

uint32_t cargar(const Sesion& s)
{
    uint32_t handle = 0;
    protegido([&] {
        // A load over a live one first frees the old objects, so none is left unreachable.
        liberar();

        gStParSrv = s.servidor;
        gStParUsu = s.usuario;
        gStParPas = s.clave;
        gStParEmp = s.empresa;
        gStParHpv = s.parametros;
        gStAliasCnx = s.alias;
        if (!rtl::trim(gStParHpv).isEmpty())
            gSlParams = cbp::SepararParametros(gStParHpv);
        gStProtocolo = s.protocolo;

        gStServerGUID = text(kServerGUID);
        gStServerName = text(kServerName);
        gStServerGUIDNet = text(kServerGUIDNet);
        gStServerNameNet = text(kServerNameNet);
        gStPublicKeyToken = text(kPublicKeyToken);

        const cbp::VersionCliente v = cbp::SepararVersionCliente(s.versionFecha);
        gStVersionCliente = v.version;
        gStFechaCliente = v.fecha;

        try {
            cbp::CrearProceso(gRefs);
        } catch (...) {
            liberar(); // a failed load leaves nothing behind
            throw;
        }
        gFrmForma = gRefs.FrmBpDecom;
        handle = uint32_t(gRefs.FrmBpDecom->winId());
    });
    return handle;
}

// The module's own copy of a caller's BSTR: freed when the load returns.
hostfw::BStr copia(BSTR b)
{
    if (!b)
        return hostfw::BStr();
    BSTR c = SysAllocStringLen(b, SysStringLen(b));
    if (!c)
        throw std::bad_alloc();
    return hostfw::BStr::adopt(c);
}

BSTR nuevo(const char16_t* s)
{
    return SysAllocString(s);
}

const char16_t* constante(const char16_t* s, const char16_t** out)
{
    if (out)
        *out = s;
    return s;
}

} // namespace

uint32_t NOpLoadDll(int32_t, BSTR pStProtocolo, BSTR pStAliasCnx, BSTR pStParSrv, BSTR pStParUsu,
                    BSTR pStParPas, BSTR pStParEmp, BSTR pStParHpv, BSTR pStVersionFecha)
{
    Sesion s;
    try {
        const hostfw::BStr protocolo = copia(pStProtocolo), alias = copia(pStAliasCnx),
                           servidor = copia(pStParSrv), usuario = copia(pStParUsu),
                           clave = copia(pStParPas), empresa = copia(pStParEmp),
                           parametros = copia(pStParHpv), versionFecha = copia(pStVersionFecha);
        s = Sesion{protocolo.text(), alias.text(),   servidor.text(),   usuario.text(),
                   clave.text(),     empresa.text(), parametros.text(), versionFecha.text()};
    } catch (...) {
        mostrarExcepcion(QStringLiteral("Memoria insuficiente"));
        return 0;
    }
    return cargar(s);
}

uint32_t NOpLoadDllW(int32_t, const char16_t* pStProtocolo, const char16_t* pStAliasCnx,
                     const char16_t* pStParSrv, const char16_t* pStParUsu,
                     const char16_t* pStParPas, const char16_t* pStParEmp,
                     const char16_t* pStParHpv, const char16_t* pStVersionFecha)
{
    Sesion s;
    try {
        s = Sesion{text(pStProtocolo), text(pStAliasCnx), text(pStParSrv), text(pStParUsu),
                   text(pStParPas),    text(pStParEmp),   text(pStParHpv), text(pStVersionFecha)};
    } catch (...) {
        mostrarExcepcion(QStringLiteral("Memoria insuficiente"));
        return 0;
    }
    return cargar(s);
}

void NOpUnLoadDll(void)
{
    protegido([] {
        // During a run the Accept handler is further down this very stack: the form waits
        // for its worker and is freed once that handler has returned.
        if (auto* form = qobject_cast<TFrmBpDecom*>(gRefs.FrmBpDecom.data());
            form && form->runInProgress()) {
            form->deferUnload([] { protegido([] { liberar(); }); });
            return;
        }
        liberar();
    });
}

BSTR getServerGuidNet(void)
{
    return nuevo(kServerGUIDNet);
}
BSTR getServerNameNet(void)
{
    return nuevo(kServerNameNet);
}
BSTR getServerPublicT(void)
{
    return nuevo(kPublicKeyToken);
}

const char16_t* getServerGuidNetW(const char16_t** pOut)
{
    return constante(kServerGUIDNet, pOut);
}
const char16_t* getServerNameNetW(const char16_t** pOut)
{
    return constante(kServerNameNet, pOut);
}
const char16_t* getServerPublicTW(const char16_t** pOut)
{
    return constante(kPublicKeyToken, pOut);
}

void CambiarAltura(int32_t pInAltura)
{
    protegido([&] {
        if (gFrmForma)
            gFrmForma->CambiarAltura(pInAltura);
    });
}

void CambiarTamano(int32_t pInAncho, int32_t pInAlto)
{
    protegido([&] {
        if (gFrmForma)
            gFrmForma->CambiarTamano(pInAncho, pInAlto);
    });
}

void CambiarTamanoW(const char16_t* pStAncho, const char16_t* pStAlto)
{
    protegido([&] {
        if (!gFrmForma)
            return;
        // Both texts are converted before the form is touched: a bad one resizes nothing.
        const int ancho = rtl::strToInt(text(pStAncho));
        const int alto = rtl::strToInt(text(pStAlto));
        gFrmForma->CambiarTamano(ancho, alto);
    });
}
