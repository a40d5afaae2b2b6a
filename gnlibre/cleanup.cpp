// Log and process-registry clean-up through the application server's "EjecutarSQL".
#include "gnlibre/UGnLibre.h"

#include "host/remote/sdcomconnection.h"
#include "protocol/cleanupsql.h"
#include "rtl/errors.h"
#include "rtl/strutils.h"

namespace {

// Element 0 the statement, elements 1 to 4 the values of its markers in order.
rtl::Variant parameterArray(const char* statement, qint16 company, qint32 number,
                            const QString& user, const QString& program)
{
    // The bounds 0 and 4 are both inclusive, giving five elements, so a statement with a further
    // marker needs a higher upper bound too.
    rtl::Variant a = rtl::Variant::createArray(0, 4);
    a.setAt(0, rtl::Variant::fromOleStr(QString::fromLatin1(statement)));
    a.setAt(1, rtl::Variant::fromSmallint(company));
    a.setAt(2, rtl::Variant(int(number)));
    a.setAt(3, rtl::Variant::fromOleStr(user));
    a.setAt(4, rtl::Variant::fromOleStr(program));
    return a;
}

// Only a status equal to 1 counts as failure; whatever else the server returns lets the caller
// carry on.
bool failed(const rtl::Variant& status)
{
    return status == rtl::Variant(1);
}

// Trims as well as upper-cases, so " ana " and "ANA" give the same key.
QString codeKey(const QString& code)
{
    return rtl::upperAscii(rtl::trim(code));
}

} // namespace

// Deletes in two separate server calls, the detail first and then the log itself, both for the
// same company, session, user and program. A failed detail call throws before the log's own
// statement is sent. When the second call fails, nothing here restores the detail already removed.
void TDtmGnLibre::LimpiarLogErrores(hostfw::SDCOMConnection* pDcomCnction, qint16 pSmCodEmpr,
                                    qint32 pInSessionID, const QString& pStCodUsua,
                                    const QString& pStCodProg)
{
    namespace sql = protocol::cleanupsql;
    const QString usua = codeKey(pStCodUsua);
    const QString prog = codeKey(pStCodProg);
    rtl::Variant data;
    // Starts as an empty string and is read only when the status signals failure, as the tail of
    // the exception's message.
    rtl::Variant error = rtl::Variant::fromOleStr(QString());

    rtl::Variant params = parameterArray(sql::kDetalleLog, pSmCodEmpr, pInSessionID, usua, prog);
    rtl::Variant status = pDcomCnction->appServer().call(QStringLiteral("EjecutarSQL"), params,
                                                         data, error);
    if (failed(status))
        throw rtl::Exception(QStringLiteral("Error al Borrar el Detalle del Log de Errores: ") +
                             error.toStringOrEmpty());

    // The second call reuses the data and error variables as the first left them.
    params = parameterArray(sql::kLog, pSmCodEmpr, pInSessionID, usua, prog);
    status = pDcomCnction->appServer().call(QStringLiteral("EjecutarSQL"), params, data, error);
    if (failed(status))
        throw rtl::Exception(QStringLiteral("Error al Borrar el Log de Errores: ") +
                             error.toStringOrEmpty());
}

// A single statement does the work here. Unlike in LimpiarLogErrores, user and program go out
// exactly as given, without codeKey, so the caller's spacing and letter case reach the statement's
// values.
void TDtmGnLibre::LimpiarRegistroProc(hostfw::SDCOMConnection* pDcomCnction, qint16 pSmCodEmpr,
                                      qint32 pInSessionID, const QString& pStCodUsua,
                                      const QString& pStCodProg)
{
    rtl::Variant data;
    rtl::Variant error = rtl::Variant::fromOleStr(QString());
    rtl::Variant params = parameterArray(protocol::cleanupsql::kRegistroProc, pSmCodEmpr,
                                         pInSessionID, pStCodUsua, pStCodProg);
    const rtl::Variant status = pDcomCnction->appServer().call(QStringLiteral("EjecutarSQL"),
                                                               params, data, error);
    if (failed(status))
        throw rtl::Exception(QStringLiteral("Error al Borrar el Registro del Proceso: ") +
                             error.toStringOrEmpty());
}
