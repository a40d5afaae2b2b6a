// DtsPBpDesem: the company's recent disbursement records, newest first, for a company granted
// to the caller (hostapp --runs).
#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/service_sql.h"
#include "appserver/services/services.h"

namespace appserver {

namespace {

// Goes into the statement text through %1 and not as a bound value, so it has to remain a plain
// number of the code's own.
constexpr int kRecent = 50;

// Checks the session, then the company, and only then queries. The company comes from the
// parameters and not from the session, so a user with several companies can ask for one other than
// the current one.
datacore::DataPacket disbursementProvider(appserver::Session& session, const QString&,
                                          const appserver::ProviderParams& params)
{
    requireSignedIn(session);
    const qint16 company = required(params, QStringLiteral("PSM_COD_EMPR")).toSmallint();
    // Has to stay ahead of the query, whose only condition is this company number.
    session.authorizeCompany(company);
    // Built once and shared by later calls. The fields stand in the same order as the columns of
    // the SELECT below, so a column added to one belongs at the same place in the other.
    static const std::vector<datacore::DataPacketField> fields{field("RMT_DESE", ftInteger, 0,
                                                                     true),
                                                               field("RMT_IPRO", ftInteger),
                                                               field("RMT_IPRU", ftInteger),
                                                               field("FEC_PROC", ftDateTime),
                                                               field("VAL_DESE", ftFloat),
                                                               field("TXT_SELE", ftMemo),
                                                               field("COD_USUA", ftString, 8),
                                                               field("COD_USUE", ftString, 8),
                                                               field("HOR_INIC", ftDateTime),
                                                               field("HOR_FINA", ftDateTime),
                                                               field("EST_DESE", ftString, 1),
                                                               field("NRO_SELE", ftInteger),
                                                               field("NRO_APLI", ftInteger),
                                                               field("NRO_ERRO", ftInteger),
                                                               field("RMT_DORI", ftInteger),
                                                               field("DES_RESU", ftString, 1024),
                                                               field("TIP_DESE", ftString, 1)};
    ServiceSql sql(session.database());
    // Newest means the highest RMT_DESE; no date takes part in the order. The limit applies after
    // the sort: a company with records 1 to 120 gets 120 down to 71, and one with fewer than 50
    // gets all of its records.
    return sql.select(QStringLiteral("SELECT RMT_DESE, RMT_IPRO, RMT_IPRU, FEC_PROC, VAL_DESE, "
                                     "TXT_SELE, COD_USUA, COD_USUE, HOR_INIC, HOR_FINA, EST_DESE, "
                                     "NRO_SELE, NRO_APLI, NRO_ERRO, RMT_DORI, DES_RESU, TIP_DESE "
                                     "FROM BP_DESEM WHERE COD_EMPR = :PSM_COD_EMPR "
                                     "ORDER BY RMT_DESE DESC LIMIT %1")
                          .arg(kRecent),
                      {{QStringLiteral("PSM_COD_EMPR"), rtl::Variant::fromSmallint(company)}},
                      fields);
}

} // namespace

void registerDisbursementProvider(appserver::Registry& registry)
{
    // The provider returns a whole packet held in memory, which the limit of 50 rows keeps small
    // even though TXT_SELE is a memo.
    registry.addProvider(QStringLiteral("DtsPBpDesem"), disbursementProvider);
}

} // namespace appserver
