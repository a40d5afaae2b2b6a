// BuscarFechaServidor: the server's date-time. EjecutarSQL: only the three clean-up
// statements of the library module, for the caller's own company, user, program and run number.
#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/run_numbers.h"
#include "appserver/services/common/service_sql.h"
#include "appserver/services/services.h"
#include "protocol/cleanupsql.h"
#include "rtl/datetime.h"

namespace appserver {

namespace {

struct CleanupStatement {
    const char* text; // exactly as the client library sends it
    const char* sql;  // what the server runs
    const char* numberMarker;
};

// The registry statement compares the codes without RTRIM; the server's copy trims both sides
// so that blank-padded rows match whether or not the driver pads CHAR columns.
const CleanupStatement kStatements[] = {
    {protocol::cleanupsql::kDetalleLog,
     "DELETE FROM GN_DLOGE WHERE (COD_EMPR = :PSM_COD_EMPR) AND (RMT_LOGP = :PIN_RMT_LOGP) "
     "AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA))) "
     "AND (UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG)))",
     "PIN_RMT_LOGP"},
    {protocol::cleanupsql::kLog,
     "DELETE FROM GN_LOGPR WHERE (COD_EMPR = :PSM_COD_EMPR) AND (RMT_LOGP = :PIN_RMT_LOGP) "
     "AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA))) "
     "AND (UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG)))",
     "PIN_RMT_LOGP"},
    {protocol::cleanupsql::kRegistroProc,
     "DELETE FROM GN_RGPRO WHERE (COD_EMPR = :PSM_COD_EMPR) AND (RMT_IPRO = :PIN_RMT_IPRO) "
     "AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA))) "
     "AND (UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG)))",
     "PIN_RMT_IPRO"},
};

// The statement exactly, or the same words with other runs of blanks.
const CleanupStatement* findStatement(const QString& text)
{
    for (const auto& s : kStatements) {
        const QString known = QString::fromLatin1(s.text);
        if (text == known || collapseBlanks(text) == collapseBlanks(known))
            return &s;
    }
    return nullptr;
}

rtl::Variant ejecutarSql(appserver::Session& session, rtl::VariantList& args)
{
    requireSignedIn(session);
    requireArgCount(args, 3, "EjecutarSQL");
    const rtl::Variant& array = args[0];
    if (!array.isArray() || array.arraySize() != 5)
        return refuseCall(args, QStringLiteral("EjecutarSQL espera un arreglo de 5 elementos"));
    const int lo = array.arrayLowBound();
    if (!array.at(lo).isString())
        return refuseCall(args, QStringLiteral("Sentencia no permitida"));
    const CleanupStatement* statement = findStatement(array.at(lo).toString());
    if (!statement)
        return refuseCall(args, QStringLiteral("Sentencia no permitida"));

    qint16 company = 0;
    int number = 0;
    QString user, program;
    try {
        company = array.at(lo + 1).toSmallint();
        number = array.at(lo + 2).toInt();
        user = array.at(lo + 3).toString();
        program = array.at(lo + 4).toString();
    } catch (const rtl::Exception&) {
        return refuseCall(args, QStringLiteral("Parámetros no válidos para la sentencia"));
    }
    if (company != session.company() || !session.isGranted(company))
        return refuseCall(args,
                          QStringLiteral("La empresa %1 no corresponde a la sesión").arg(company));
    if (codeKey(user) != session.user())
        return refuseCall(args, QStringLiteral("El usuario %1 no corresponde a la sesión")
                                    .arg(codeKey(user)));
    if (codeKey(program) != session.program())
        return refuseCall(args, QStringLiteral("El programa %1 no corresponde a la sesión")
                                    .arg(codeKey(program)));

    try {
        if (!ownsRunNumber(session, number))
            return refuseCall(args, foreignRunNumber(session, number));
    } catch (const rtl::Exception& e) {
        return refuseCall(args, e.message());
    }

    ServiceSql sql(session.database());
    try {
        SqlTransaction tx(sql);
        const int rows =
            sql.exec(QLatin1String(statement->sql),
                     {{QStringLiteral("PSM_COD_EMPR"), rtl::Variant::fromSmallint(company)},
                      {QLatin1String(statement->numberMarker), rtl::Variant(number)},
                      // The session's own codes: the client's passed the check
                      // only once trimmed, the database trims less.
                      {QStringLiteral("PST_COD_USUA"), rtl::Variant(session.user())},
                      {QStringLiteral("PST_COD_PROG"), rtl::Variant(session.program())}});
        tx.commit();
        args[1] = rtl::Variant(rows);
    } catch (const rtl::Exception& e) {
        return refuseCall(args, e.message());
    }
    args[2] = rtl::Variant(QString());
    return rtl::Variant(0);
}

rtl::Variant buscarFechaServidor(appserver::Session& session, rtl::VariantList&)
{
    requireSignedIn(session);
    return rtl::Variant::fromDate(rtl::now());
}

} // namespace

void registerServerMethods(appserver::Registry& registry)
{
    registry.addMethod(QStringLiteral("BuscarFechaServidor"), buscarFechaServidor);
    registry.addMethod(QStringLiteral("EjecutarSQL"), ejecutarSql);
}

} // namespace appserver
