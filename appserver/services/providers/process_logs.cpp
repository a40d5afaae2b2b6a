// DtsPGnRgpro: the progress row of a run. DtsPGnDloge: the error log rows of a run, in print
// order. Both only for a company granted to the caller, the caller's own user and program, and
// a run number handed out to the caller's user.
#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/run_numbers.h"
#include "appserver/services/common/service_sql.h"
#include "appserver/services/services.h"

namespace appserver {

namespace {

// Company, user and program of the caller; a code the client states must be its own.
struct RunOwner {
    // The company comes from the request, the other two from the session.
    qint16 company;
    QString user;
    QString program;
};

// Both providers start here, so the session, company, user and program are checked before a run
// number is even read.
RunOwner ownerOf(const appserver::Session& session, const appserver::ProviderParams& params)
{
    requireSignedIn(session);
    RunOwner o{required(params, QStringLiteral("PSM_COD_EMPR")).toSmallint(), session.user(),
               session.program()};
    session.authorizeCompany(o.company);
    // A code the client leaves out is not an error, since the session's value is used in any case.
    // A stated one is brought to key form by codeKey and then compared with the session's value as
    // it stands, so the session must hold its codes in that same form.
    for (const auto& [name, own] : {std::pair{QStringLiteral("PST_COD_USUA"), o.user},
                                    std::pair{QStringLiteral("PST_COD_PROG"), o.program}}) {
        if (!unassigned(params, name) && codeKey(params.find(name)->toString()) != own)
            throw appserver::AccessDenied(
                QStringLiteral("No tiene acceso a los registros de otro usuario o programa"));
    }
    return o;
}

// The owner's key with the run number under its marker.
SqlParams ownerParams(const RunOwner& o, const char* numberMarker, int number)
{
    // The two tables name the run number differently, so the caller gives the marker; the other
    // three are the same in both statements. A marker that differs from the one in the SQL text
    // would leave the number unbound.
    return {{QStringLiteral("PSM_COD_EMPR"), rtl::Variant::fromSmallint(o.company)},
            {QLatin1String(numberMarker), rtl::Variant(number)},
            {QStringLiteral("PST_COD_USUA"), rtl::Variant(o.user)},
            {QStringLiteral("PST_COD_PROG"), rtl::Variant(o.program)}};
}

// Reads the progress of one run. A run with no row yet gives an empty packet, which the caller
// must tell apart from an error.
datacore::DataPacket registryProvider(appserver::Session& session, const QString&,
                                      const appserver::ProviderParams& params)
{
    const RunOwner o = ownerOf(session, params);
    const int run = required(params, QStringLiteral("PIN_RMT_IPRO")).toInt();
    // The company, user and program alone do not settle whose number this is, so it is checked
    // separately and before the query.
    requireOwnRunNumber(session, run);
    static const std::vector<datacore::DataPacketField> fields{field("COD_EMPL", ftFloat),
                                                               field("NOM_EMPL", ftString, 100),
                                                               field("NUM_RGPR", ftInteger),
                                                               field("NRO_REGI", ftInteger),
                                                               field("DES_RGPR", ftString, 100)};
    ServiceSql sql(session.database());
    // The stored codes are trimmed on the right and put in capitals before the comparison: "ana"
    // padded with blanks to 8 characters matches the key "ANA". The bound values are not changed,
    // so they have to arrive in capitals and without trailing blanks.
    return sql.select(QStringLiteral("SELECT COD_EMPL, NOM_EMPL, NUM_RGPR, NRO_REGI, DES_RGPR "
                                     "FROM GN_RGPRO WHERE COD_EMPR = :PSM_COD_EMPR "
                                     "AND RMT_IPRO = :PIN_RMT_IPRO "
                                     "AND UPPER(RTRIM(COD_USUA)) = :PST_COD_USUA "
                                     "AND UPPER(RTRIM(COD_PROG)) = :PST_COD_PROG"),
                      ownerParams(o, "PIN_RMT_IPRO", run), fields);
}

// Follows the same steps as registryProvider, with the log number in place of the run number; both
// kinds of number go through the same ownership check.
datacore::DataPacket errorLogProvider(appserver::Session& session, const QString&,
                                      const appserver::ProviderParams& params)
{
    const RunOwner o = ownerOf(session, params);
    const int log = required(params, QStringLiteral("PIN_RMT_LOGP")).toInt();
    requireOwnRunNumber(session, log);
    // Unlike the progress row, each log row repeats its full key, and those key fields are marked
    // with true while the text is not.
    static const std::vector<datacore::DataPacketField> fields{
        field("COD_EMPR", ftSmallint, 0, true),
        field("RMT_LOGP", ftInteger, 0, true),
        field("COD_USUA", ftFixedChar, 8, true),
        field("COD_PROG", ftFixedChar, 8, true),
        field("FEC_PROC", ftDateTime, 0, true),
        field("RMT_ERRO", ftInteger, 0, true),
        field("TXT_ERRO", ftMemo)};
    ServiceSql sql(session.database());
    // RMT_THRD sorts the rows but is not sent. It comes first, so a row with RMT_THRD 1 and
    // RMT_ERRO 9 precedes one with 2 and 1; a client that sorts again by RMT_ERRO alone would lose
    // this order.
    return sql.select(QStringLiteral("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, "
                                     "RMT_ERRO, TXT_ERRO FROM GN_DLOGE "
                                     "WHERE COD_EMPR = :PSM_COD_EMPR "
                                     "AND RMT_LOGP = :PIN_RMT_LOGP "
                                     "AND UPPER(RTRIM(COD_USUA)) = :PST_COD_USUA "
                                     "AND UPPER(RTRIM(COD_PROG)) = :PST_COD_PROG "
                                     "ORDER BY RMT_THRD, RMT_ERRO"),
                      ownerParams(o, "PIN_RMT_LOGP", log), fields);
}

} // namespace

void registerProcessLogProviders(appserver::Registry& registry)
{
    // Both return whole packets, so they are registered as ordinary providers, each under the name
    // the client asks for.
    registry.addProvider(QStringLiteral("DtsPGnRgpro"), registryProvider);
    registry.addProvider(QStringLiteral("DtsPGnDloge"), errorLogProvider);
}

} // namespace appserver
