// DtsPBpPrevia: what Procesar would do with the same input, loan by loan, written as the rows
// come from the cursor; it writes nothing to the database (no registry, log or record).
#include <QSqlError>
#include <QSqlQuery>

#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/service_sql.h"
#include "appserver/services/process/identity.h"
#include "appserver/services/process/ledger.h"
#include "appserver/services/process/run_util.h"
#include "appserver/services/services.h"
#include "datacore/sqlvalues.h"
#include "protocol/datapacket_json.h"
#include "protocol/json_writer.h"
#include "protocol/selection/loan_selection.h"

namespace appserver {

namespace {

using namespace process;

const std::vector<datacore::DataPacketField>& previewFields()
{
    static const std::vector<datacore::DataPacketField> fields{
        field("RMT_PRES", ftInteger),     field("COD_EMPL", ftFloat),
        field("NOM_EMPL", ftString, 100), field("VAL_PRES", ftFloat),
        field("SAL_PRES", ftFloat),       field("SAL_CAPI", ftFloat),
        field("VAL_CUOT", ftFloat),       field("VAL_PRNU", ftFloat),
        field("SAL_PRNU", ftFloat),       field("SAL_CANU", ftFloat),
        field("VAL_CUNU", ftFloat),       field("EST_PREV", ftString, 1),
        field("TXT_MOTI", ftString, 1024)};
    return fields;
}

const rtl::Variant& param(const appserver::ProviderParams& params, const char* name)
{
    return params.value(QString::fromLatin1(name));
}

void previewProvider(appserver::Session& session, const QString&,
                     const appserver::ProviderParams& params, protocol::JsonWriter& w)
{
    requireSignedIn(session);
    // The same checks, in the same words, as Procesar's DataIn.
    const rtl::Variant dataIn = rtl::Variant::arrayOf({param(params, "PSM_COD_EMPR"),
                                                       rtl::Variant(0),
                                                       param(params, "PST_TXT_SELE"),
                                                       param(params, "PDT_FEC_PROC"),
                                                       param(params, "PCU_VAL_DESE")});
    RunInput in;
    if (const QString refused = checkDataIn(dataIn, in); !refused.isEmpty())
        throw rtl::Exception(refused);
    if (in.company != session.company() || !session.isGranted(in.company))
        throw rtl::Exception(QStringLiteral("La empresa %1 no corresponde a la sesión")
                                 .arg(in.company));
    const auto selection = protocol::selection::parseLoanSelection(in.selection);
    const qint16 company = qint16(in.company);
    QSqlDatabase db = session.database();
    const bool pg = db.driverName() == QLatin1String("QPSQL");

    // A disbursement of this identity that ended is not applied again; one that was interrupted
    // pays only what it did not pay before.
    const Identity identity = makeIdentity(company, in.date, in.amount, selection);
    const std::optional<Record> record = Ledger(db).find(identity);
    if (record && (record->state == State::Done || record->state == State::DoneWithErrors))
        throw rtl::Exception(completedText(*record));
    if (record && record->state == State::Running)
        throw rtl::Exception(runningText(*record));
    const QString day = datacore::sqlvalues::dateTimeText(in.date).left(10);
    const RunTerms terms{record ? record->id : 0, in.amount.toDouble(), day, dayText(day)};

    const auto where = protocol::selection::loanWhere(selection, company);
    const QString sql =
        QStringLiteral("SELECT RMT_PRES, COD_EMPL, (SELECT TRIM(COALESCE(b.NOM_EMPL, '') || ' ' "
                       "|| COALESCE(b.APE_EMPL, '')) FROM BI_EMPLE b WHERE b.COD_EMPR = "
                       "BP_EMPRE.COD_EMPR AND b.COD_EMPL = BP_EMPRE.COD_EMPL), EST_PRES, ") +
        (pg ? QStringLiteral("to_char(FEC_DESE, 'YYYY-MM-DD')")
            : QStringLiteral("substr(FEC_DESE, 1, 10)")) +
        QStringLiteral(", NUM_CUOT, CUO_PAGA, VAL_PRES, SAL_PRES, SAL_CAPI, TMV_DECI, VAL_CUOT, "
                       "(SELECT COALESCE(m.RMT_DESE, 0) FROM BP_MVDES m WHERE m.COD_EMPR = "
                       "BP_EMPRE.COD_EMPR AND m.RMT_PRES = BP_EMPRE.RMT_PRES AND m.FEC_PROC = "
                       ":PDT_DIA_PROC AND m.EST_MOVI = 'V') FROM BP_EMPRE WHERE ") +
        where.sql + QStringLiteral(" ORDER BY RMT_PRES");
    SqlParams bound = where.params;
    bound.push_back({QStringLiteral("PDT_DIA_PROC"), rtl::Variant::fromDate(in.date)});
    traceStatement(sql, bound);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        raiseDatabaseError(q.lastError().text());
    for (const auto& p : bound)
        q.bindValue(QLatin1Char(':') + p.name, appserver::toSqlValue(p.value, db));
    if (!q.exec())
        raiseDatabaseError(q.lastError().text());

    std::vector<quint16> kinds;
    protocol::writePacketFields(w, previewFields(), kinds);
    w.raw(",\"rows\":[");
    const auto amount = [&](const QVariant& v) {
        if (v.isNull())
            w.null();
        else
            w.number(v.toDouble());
    };
    size_t count = 0;
    while (q.next()) {
        SelectedLoan loan{q.value(0).toInt(), q.value(1).toDouble(), 0};
        LoanState s;
        s.found = true;
        s.active = q.value(3).toString().trimmed() == QLatin1String("A");
        s.disbursed = q.value(4).isNull() ? QString() : q.value(4).toString();
        s.instalments = q.value(5).toDouble();
        s.paid = q.value(6).toDouble();
        s.amount = q.value(7).toDouble();
        s.balance = q.value(8).toDouble();
        s.capital = q.value(9).toDouble();
        s.rate = q.value(10).toDouble();
        s.standing = q.value(12).isNull() ? -1 : q.value(12).toInt();
        const Decision d = decideLoan(terms, loan, s);
        w.raw(count++ ? ",[" : "[");
        w.integer(loan.loan).ch(',').number(loan.employee).ch(',').string(q.value(2).toString());
        for (int c : {7, 8, 9, 11}) {
            w.ch(',');
            amount(q.value(c));
        }
        if (d.update) {
            w.ch(',').number(d.update->amount).ch(',').number(d.update->balance);
            w.ch(',').number(d.update->capital).ch(',').number(d.update->instalment);
        } else {
            w.raw(",null,null,null,null");
        }
        w.ch(',').string(std::string_view(d.update ? "A" : d.alreadyPaid ? "P" : "R")).ch(',');
        if (d.failure.isEmpty())
            w.null();
        else
            w.string(d.failure);
        w.ch(']');
    }
    if (q.lastError().isValid())
        raiseDatabaseError(q.lastError().text());
    w.raw("],\"count\":").uinteger(count).ch('}');
}

} // namespace

void registerPreviewProvider(appserver::Registry& registry)
{
    registry.addStreamingProvider(QStringLiteral("DtsPBpPrevia"), previewProvider);
}

} // namespace appserver
