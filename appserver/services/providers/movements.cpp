// DtsPBpMvdes: the loans of one disbursement or reversal (RMT_DESE) of a company granted to the
// caller, in loan order: each selected loan with its balance and instalment before and after,
// what became of it and, for one that was not applied, the text its run logged.
#include <algorithm>
#include <map>

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/service_sql.h"
#include "appserver/services/process/ledger.h"
#include "appserver/services/services.h"
#include "protocol/datapacket_json.h"
#include "protocol/json_writer.h"

namespace appserver {

namespace {

// The rows are written by hand in movementProvider, value by value, so this order and the order of
// the writes there must stay the same.
const std::vector<datacore::DataPacketField>& movementFields()
{
    static const std::vector<datacore::DataPacketField> fields{
        field("RMT_PRES", ftInteger),     field("COD_EMPL", ftFloat),
        field("NOM_EMPL", ftString, 100), field("SAL_ANTE", ftFloat),
        field("SAL_NUEV", ftFloat),       field("VCU_ANTE", ftFloat),
        field("VCU_NUEV", ftFloat),       field("EST_MOVI", ftString, 1),
        field("TXT_ERRO", ftString, 1024)};
    return fields;
}

// The log texts of the record's runs by loan ("<b>N:</b>  text"), the text after the marker.
std::map<int, QString> loggedTexts(ServiceSql& sql, qint16 company, int firstRun, int lastRun)
{
    static const std::vector<datacore::DataPacketField> fields{field("TXT_ERRO", ftString)};
    // One disbursement can have two run numbers, and the texts of both are taken. The LIKE keeps
    // only lines that open with the bold marker, which the parsing below relies on.
    const auto rows = sql.select(
        QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = :EMPR AND RMT_LOGP IN "
                       "(:IPRO, :IPRU) AND TXT_ERRO LIKE '<b>%'"),
        {{QStringLiteral("EMPR"), rtl::Variant::fromSmallint(company)},
         {QStringLiteral("IPRO"), rtl::Variant(firstRun)},
         {QStringLiteral("IPRU"), rtl::Variant(lastRun)}},
        fields);
    std::map<int, QString> out;
    for (const auto& r : rows.rows) {
        const QString t = r[0].toStringOrEmpty();
        const qsizetype end = t.indexOf(QLatin1String(":</b>"));
        // Covers a missing end marker (-1) and one that begins inside the three characters of
        // "<b>".
        if (end < 3)
            continue;
        bool ok = false;
        // For "<b>120:</b>  text" the end marker is at 6, so the number is the 3 characters from
        // 3, "120", and the text starts at 11, past the 5 characters of ":</b>"; trimming removes
        // the two blanks. Lines whose bold part is not a number are skipped.
        const int loan = t.mid(3, end - 3).toInt(&ok);
        // One text is kept for each loan; a later row replaces an earlier one.
        if (ok)
            out[loan] = t.mid(end + 5).trimmed();
    }
    return out;
}

// Does all its checks and lookups first and writes to w only after the main query has run, so a
// refusal or a failed statement up to that point leaves no half-written reply. From then on each
// row goes out as it is read.
void movementProvider(appserver::Session& session, const QString&,
                      const appserver::ProviderParams& params, protocol::JsonWriter& w)
{
    requireSignedIn(session);
    const qint16 company = required(params, QStringLiteral("PSM_COD_EMPR")).toSmallint();
    const int id = required(params, QStringLiteral("PIN_RMT_DESE")).toInt();
    session.authorizeCompany(company);
    ServiceSql sql(session.database());
    static const std::vector<datacore::DataPacketField> recordFields{field("RMT_IPRO", ftInteger),
                                                                     field("RMT_IPRU", ftInteger),
                                                                     field("TIP_DESE", ftString)};
    // The company is part of the condition, so a record of another company is reported as one that
    // does not exist.
    const auto record = sql.select(QStringLiteral("SELECT RMT_IPRO, RMT_IPRU, TIP_DESE FROM "
                                                  "BP_DESEM WHERE RMT_DESE = :ID AND "
                                                  "COD_EMPR = :EMPR"),
                                   {{QStringLiteral("ID"), rtl::Variant(id)},
                                    {QStringLiteral("EMPR"), rtl::Variant::fromSmallint(company)}},
                                   recordFields);
    if (record.rows.empty())
        throw rtl::Exception(
            QStringLiteral("El desembolso %1 no existe en la empresa %2").arg(id).arg(company));
    // Decides only the wording used for a loan that has neither a movement nor a logged text.
    const bool reversal = record.rows[0][2].toStringOrEmpty().trimmed() == QLatin1String("V");
    const std::map<int, QString> logged = loggedTexts(sql, company, record.rows[0][0].toInt(),
                                                      record.rows[0][1].toInt());
    // Has to be in ascending order for the binary search below. The lookup takes the record number
    // alone, which is why it follows the check that the record belongs to the company.
    std::vector<int> selected = process::Ledger(session.database()).selectedLoans(id);

    // Every loan of the company with this record's movement, if any; kept when it has one or
    // was selected.
    const QString text = QStringLiteral(
        "SELECT e.RMT_PRES, e.COD_EMPL, (SELECT TRIM(COALESCE(b.NOM_EMPL, '') || ' ' || "
        "COALESCE(b.APE_EMPL, '')) FROM BI_EMPLE b WHERE b.COD_EMPR = e.COD_EMPR AND b.COD_EMPL "
        "= e.COD_EMPL), m.SAL_ANTE, m.SAL_NUEV, m.VCU_ANTE, m.VCU_NUEV, m.EST_MOVI FROM BP_EMPRE "
        "e LEFT JOIN BP_MVDES m ON m.COD_EMPR = e.COD_EMPR AND m.RMT_PRES = e.RMT_PRES AND "
        "m.RMT_DESE = :ID WHERE e.COD_EMPR = :EMPR ORDER BY e.RMT_PRES");
    const SqlParams bound{{QStringLiteral("ID"), rtl::Variant(id)},
                          {QStringLiteral("EMPR"), rtl::Variant::fromSmallint(company)}};
    // This query bypasses ServiceSql in order to stream, so tracing, binding and error handling
    // are done here.
    traceStatement(text, bound);
    QSqlDatabase db = session.database();
    QSqlQuery q(db);
    // Set before the statement runs; it spares Qt from caching rows already passed, which matters
    // because the query covers every loan of the company.
    q.setForwardOnly(true);
    if (!q.prepare(text))
        raiseDatabaseError(q.lastError().text());
    for (const auto& p : bound)
        q.bindValue(QLatin1Char(':') + p.name, toSqlValue(p.value, db));
    if (!q.exec())
        raiseDatabaseError(q.lastError().text());
    std::vector<quint16> kinds;
    protocol::writePacketFields(w, movementFields(), kinds);
    w.raw(",\"rows\":[");
    // A null stays null in the reply, so a loan without a movement is not shown with a balance of
    // 0.
    const auto amount = [&](const QVariant& v) {
        if (v.isNull())
            w.null();
        else
            w.number(v.toDouble());
    };
    size_t count = 0;
    while (q.next()) {
        const int loan = q.value(0).toInt();
        // Column 7 is EST_MOVI; the LEFT JOIN leaves it null when the loan has no movement in this
        // record.
        const bool moved = !q.value(7).isNull();
        // If loan 10 has a movement, loan 11 was only selected and loan 12 is neither, then 10 and
        // 11 are written and 12 is skipped. A loan with a movement is kept even when it is not
        // among the selected ones.
        if (!moved && !std::binary_search(selected.begin(), selected.end(), loan))
            continue;
        // The count before the increment is 0 for the first row only, which is therefore the one
        // without a leading comma.
        w.raw(count++ ? ",[" : "[");
        w.integer(loan).ch(',').number(q.value(1).toDouble()).ch(',').string(q.value(2).toString());
        for (int c : {3, 4, 5, 6}) {
            w.ch(',');
            amount(q.value(c));
        }
        // N: selected and not applied (or not reversed), with its logged text.
        const QString state = moved ? q.value(7).toString().trimmed() : QStringLiteral("N");
        w.ch(',').string(state).ch(',');
        const auto t = logged.find(loan);
        // The logged text wins over the fixed wording. A loan with a movement gets null here even
        // if its run logged something about it.
        if (!moved && t != logged.end())
            w.string(t->second);
        else if (!moved)
            w.string(reversal ? QStringLiteral("no reversado") : QStringLiteral("no aplicado"));
        else
            w.null();
        w.ch(']');
    }
    // next() gives false both at the end and on an error, so the error has to be asked for
    // separately; otherwise a broken read would pass for a short list.
    if (q.lastError().isValid())
        raiseDatabaseError(q.lastError().text());
    // Follows the rows because the number is known only once they have all been written.
    w.raw("],\"count\":").uinteger(count).ch('}');
}

} // namespace

void registerMovementProvider(appserver::Registry& registry)
{
    // Registered as a streaming provider because movementProvider writes its JSON itself and
    // returns nothing.
    registry.addStreamingProvider(QStringLiteral("DtsPBpMvdes"), movementProvider);
}

} // namespace appserver
