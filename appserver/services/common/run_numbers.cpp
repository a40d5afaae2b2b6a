/*
 * Decides whether a run number belongs to the session's user. The checks that need no database
 * come first, then GN_SESIO is queried; requireOwnRunNumber() turns a negative answer into
 * AccessDenied with the text of foreignRunNumber().
 */
#include "appserver/services/common/run_numbers.h"

#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/service_sql.h"

namespace appserver {

bool ownsRunNumber(const appserver::Session& session, int run)
{
    if (!session.signedIn() || run <= 0)
        return false;
    // The session's own number needs no query.
    if (run == session.info().runNumber)
        return true;
    static const std::vector<datacore::DataPacketField> fields{field("RMT_SESI", ftInteger)};
    ServiceSql sql(session.database());
    // The stored code is trimmed on the right and upper-cased, so blank-padded codes match; one
    // row is enough to prove ownership.
    return !sql.select(QStringLiteral("SELECT RMT_SESI FROM GN_SESIO WHERE RMT_SESI = :RMT_SESI "
                                      "AND UPPER(RTRIM(COD_USUA)) = :COD_USUA"),
                       {{QStringLiteral("RMT_SESI"), rtl::Variant(run)},
                        {QStringLiteral("COD_USUA"), rtl::Variant(session.user())}},
                       fields)
                .rows.empty();
}

QString foreignRunNumber(const appserver::Session& session, int run)
{
    return QStringLiteral("El número de proceso %1 no corresponde al usuario %2")
        .arg(run)
        .arg(session.user());
}

void requireOwnRunNumber(const appserver::Session& session, int run)
{
    if (!ownsRunNumber(session, run))
        throw appserver::AccessDenied(foreignRunNumber(session, run));
}

} // namespace appserver
