// DtsPBpDecom: the loans of the caller's company narrowed by the selection grammar.
// DtsPBiemple: an employee's given names and surnames.
#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/service_sql.h"
#include "appserver/services/services.h"
#include "protocol/selection/loan_selection.h"

namespace appserver {

namespace {

using protocol::loans::ColumnKind;

// Derives the reply's fields from the same column list the protocol code publishes, so a new
// column needs no change here unless it brings a new kind. The width is passed on for every kind,
// not just for text.
std::vector<datacore::DataPacketField> loanFields()
{
    std::vector<datacore::DataPacketField> out;
    for (const auto& c : protocol::loans::loanColumns()) {
        TFieldType type = ftString;
        switch (c.kind) {
        case ColumnKind::SmallInt:
            type = ftSmallint;
            break;
        case ColumnKind::Integer:
            type = ftInteger;
            break;
        case ColumnKind::Float:
            type = ftFloat;
            break;
        case ColumnKind::Date:
            type = ftDateTime;
            break;
        case ColumnKind::Text:
            // Fixed-width text gets its own type, so the client can tell a padded code from free
            // text.
            type = c.fixed ? ftFixedChar : ftString;
            break;
        }
        out.push_back(field(c.name, type, c.width));
    }
    return out;
}

// Some 100,000 rows: written into the reply, or streamed in blocks, as they come from the cursor.
void loansProvider(appserver::Session& session, const QString& commandText,
                   const appserver::ProviderParams&, protocol::PacketRows& rows)
{
    requireSignedIn(session);
    // Parsing first: a refused text never reaches the database.
    const auto selection = protocol::selection::parseLoanSelection(commandText);
    // The company is the session's own and is never read from the request, so the selection text
    // can narrow the loans but not name the company passed here.
    const auto query = protocol::selection::loanQuery(selection, qint16(session.company()));
    // The fields do not depend on the selection, so one list serves all calls.
    static const auto fields = loanFields();
    ServiceSql sql(session.database());
    sql.writeSelect(query.sql, query.params, fields, rows);
}

datacore::DataPacket employeeProvider(appserver::Session& session, const QString&,
                                      const appserver::ProviderParams& params)
{
    requireSignedIn(session);
    const qint16 company = required(params, QStringLiteral("COD_EMPR")).toSmallint();
    // The employee code travels as a double, the type COD_EMPL is bound with below; whole numbers
    // up to 2^53 keep their exact value.
    const double employee = required(params, QStringLiteral("COD_EMPL")).toDouble();
    // Unlike the loan list, this call takes its company from the request, so it has to be
    // authorised before the query. An employee who does not exist gives an empty packet and no
    // error.
    session.authorizeCompany(company);
    static const std::vector<datacore::DataPacketField> fields{field("NOM_EMPL", ftString, 40),
                                                               field("APE_EMPL", ftString, 40)};
    ServiceSql sql(session.database());
    return sql.select(QStringLiteral("SELECT NOM_EMPL, APE_EMPL FROM BI_EMPLE "
                                     "WHERE COD_EMPR = :COD_EMPR AND COD_EMPL = :COD_EMPL"),
                      {{QStringLiteral("COD_EMPR"), rtl::Variant::fromSmallint(company)},
                       {QStringLiteral("COD_EMPL"), rtl::Variant(employee)}},
                      fields);
}

} // namespace

void registerLoanProviders(appserver::Registry& registry)
{
    // Registered as a row provider because loansProvider writes into the rows it is given and
    // returns no packet.
    registry.addRowProvider(QStringLiteral("DtsPBpDecom"), loansProvider);
    registry.addProvider(QStringLiteral("DtsPBiemple"), employeeProvider);
}

} // namespace appserver
