/*
 * Counts rows and makes sure the database has what the server needs to start. prepareDatabase()
 * creates the schema first because it then queries GN_PROGR, and inserts the program row only when
 * the count is zero, so repeated starts do not add another.
 */
#include "appserver/core/base_rows.h"

#include "appserver/core/database.h"
#include "rtl/datetime.h"

namespace appserver {

// The query must name its column N, as the field description does. A result without rows counts as
// 0.
int countRows(ServiceSql& sql, const QString& text, const SqlParams& params)
{
    datacore::DataPacketField n;
    n.name = QStringLiteral("N");
    n.type = ftInteger;
    const auto p = sql.select(text, params, {n});
    return p.rows.empty() ? 0 : p.rows[0][0].toInt();
}

bool prepareDatabase(const Database& db)
{
    const bool created = db.ensureSchema();
    ServiceSql sql(db.threadConnection());
    // Compared in upper case, NBPDECOM, but stored as written.
    const QString code = QLatin1String(kProgramCode);
    if (countRows(sql,
                  QStringLiteral("SELECT COUNT(*) AS N FROM GN_PROGR "
                                 "WHERE UPPER(TRIM(COD_PROG)) = :prog"),
                  {{QStringLiteral("prog"), rtl::Variant(code.toUpper())}}) == 0)
        sql.exec(QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG, ACT_USUA, ACT_HORA, "
                                "ACT_ESTA) VALUES (:prog, :name, :usr, :hora, 'A')"),
                 {{QStringLiteral("prog"), rtl::Variant(code)},
                  {QStringLiteral("name"), rtl::Variant(QString::fromUtf8(kProgramName))},
                  {QStringLiteral("usr"), rtl::Variant(QStringLiteral("SISTEMA"))},
                  {QStringLiteral("hora"), rtl::Variant::fromDate(rtl::now())}});
    return created;
}

// The second count runs only when the first is zero.
bool holdsNoData(const Database& db)
{
    ServiceSql sql(db.threadConnection());
    return countRows(sql, QStringLiteral("SELECT COUNT(*) AS N FROM GN_EMPRE")) == 0 &&
           countRows(sql, QStringLiteral("SELECT COUNT(*) AS N FROM GN_USUAR")) == 0;
}

} // namespace appserver
