// DtsPGnEmpre: the companies granted to the signed-in user, for the host's company selector
// and the error report's header.
#include <QStringList>

#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/service_sql.h"
#include "appserver/services/services.h"

namespace appserver {

namespace {

// Starts from the companies the session already holds and builds one query with a marker for each
// of them.
datacore::DataPacket companyProvider(appserver::Session& session, const QString&,
                                     const appserver::ProviderParams& params)
{
    requireSignedIn(session);
    static const std::vector<datacore::DataPacketField> fields{
        field("COD_EMPR", ftSmallint, 0, true), field("NOM_EMPR", ftString, 80),
        field("NIT_EMPR", ftString, 20), field("PAI_EMPR", ftSmallint),
        field("BMP_REPO", ftGraphic)};
    std::vector<int> companies = session.info().grantedCompanies;
    // An optional COD_EMPR narrows the list to one granted company.
    if (!unassigned(params, QStringLiteral("COD_EMPR"))) {
        const int only = params.find(QStringLiteral("COD_EMPR"))->toSmallint();
        // The number asked for is not compared with the granted list here; the refusal rests on
        // this call, so it must come before the list is replaced.
        session.authorizeCompany(only);
        companies = {only};
    }
    // A user without companies gets the field list with no rows, and the IN list below is never
    // built empty.
    if (companies.empty())
        return datacore::DataPacket{fields, {}};
    QStringList markers;
    SqlParams values;
    for (int c : companies) {
        // The marker number is taken before the value is added, so it starts at 1: companies 3 and
        // 7 give E1 = 3 and E2 = 7, and the text becomes IN (:E1, :E2).
        values.push_back({QStringLiteral("E%1").arg(values.size() + 1),
                          rtl::Variant::fromSmallint(qint16(c))});
        markers << QLatin1Char(':') + values.back().name;
    }
    ServiceSql sql(session.database());
    return sql.select(QStringLiteral("SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, BMP_REPO "
                                     "FROM GN_EMPRE WHERE COD_EMPR IN (%1) ORDER BY COD_EMPR")
                          .arg(markers.join(QStringLiteral(", "))),
                      values, fields);
}

} // namespace

void registerCompanyProvider(appserver::Registry& registry)
{
    registry.addProvider(QStringLiteral("DtsPGnEmpre"), companyProvider);
}

} // namespace appserver
