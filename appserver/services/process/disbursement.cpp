// Procesar: the disbursement run of a selection of loans. Progreso: how far a run has got.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/run_numbers.h"
#include "appserver/services/common/service_sql.h"
#include "appserver/services/process/run_store.h"
#include "appserver/services/services.h"
#include "datacore/sqlvalues.h"
#include "protocol/selection/loan_selection.h"
#include "rtl/datetime.h"
#include "rtl/formatdatetime.h"

namespace appsrv {

namespace {

using namespace process;

// Seconds a batch should take, and the most loans in one.
constexpr double kBatchTime = 0.2;
constexpr size_t kMaxBatch = 50000;

const QString kWorking = QStringLiteral("Procesando...");
const QString kDone = QStringLiteral("Proceso terminado");
const QString kDoneWithErrors = QStringLiteral("Proceso terminado con errores");

bool isIntegerKind(const rtl::Variant& v)
{
    switch (v.baseType()) {
    case rtl::varSmallint:
    case rtl::varInteger:
    case rtl::varShortInt:
    case rtl::varByte:
    case rtl::varWord:
    case rtl::varLongWord:
    case rtl::varInt64:
    case rtl::varUInt64:
        return !v.isArray();
    default:
        return false;
    }
}

// A 32-bit integer element, or nothing.
std::optional<int> integerAt(const rtl::Variant& array, int index)
{
    const rtl::Variant& v = array.at(index);
    if (!isIntegerKind(v))
        return std::nullopt;
    try {
        return v.toInt();
    } catch (const rtl::Exception&) {
        return std::nullopt;
    }
}

// The worker thread's number in the log rows (RMT_THRD): distinct for concurrent runs.
int threadNumber()
{
    static std::atomic<int> next{0};
    thread_local const int mine = ++next;
    return mine;
}

QString padded(const QString& code)
{
    return code.leftJustified(8, QLatin1Char(' '));
}

QString employeeText(double employee)
{
    return QString::number(employee, 'f', 0);
}

// The program code as the program master holds it ("NBpDecom"), for the log rows.
QString programCode(ServiceSql& sql, const QString& program)
{
    static const std::vector<datacore::DataPacketField> fields{field("COD_PROG", ftString)};
    const auto p = sql.select(QStringLiteral("SELECT COD_PROG FROM GN_PROGR "
                                             "WHERE UPPER(TRIM(COD_PROG)) = :COD_PROG"),
                              {{QStringLiteral("COD_PROG"), rtl::Variant(program)}}, fields);
    return p.rows.empty() ? program : p.rows[0][0].toStringOrEmpty().trimmed();
}

rtl::Variant progressArray(int total, int failed, int processed, bool finished, const QString& step)
{
    return rtl::Variant::arrayOf({rtl::Variant(total), rtl::Variant(failed),
                                  rtl::Variant(processed), rtl::Variant(finished),
                                  rtl::Variant(step)});
}

struct RunInput {
    int company = 0;
    int run = 0;
    QString selection;
    TDateTime date = 0;
    rtl::Currency amount;
};

// DataIn checked element by element; the refusal text or empty.
QString checkDataIn(const rtl::Variant& in, RunInput& out)
{
    if (!in.isArray() || in.arraySize() != 5)
        return QStringLiteral("Datos del proceso no válidos: se esperan 5 elementos "
                              "(empresa, número de proceso, selección, fecha, valor)");
    const int lo = in.arrayLowBound();
    const auto company = integerAt(in, lo);
    if (!company)
        return QStringLiteral("Datos del proceso no válidos: la empresa debe ser un número entero");
    const auto run = integerAt(in, lo + 1);
    if (!run)
        return QStringLiteral("Datos del proceso no válidos: el número de proceso debe ser un "
                              "número entero");
    const rtl::Variant& selection = in.at(lo + 2);
    if (!selection.isString())
        return QStringLiteral("Datos del proceso no válidos: la selección debe ser un texto");
    const rtl::Variant& date = in.at(lo + 3);
    // 01/01/0001 to 31/12/9999, as the date-time type encodes them.
    if (date.baseType() != rtl::varDate || date.isArray() || !std::isfinite(date.toDate()) ||
        date.toDate() < -693593.0 || date.toDate() >= 2958466.0)
        return QStringLiteral("Fecha de proceso no valida...");
    const rtl::Variant& amount = in.at(lo + 4);
    if (amount.baseType() != rtl::varCurrency || amount.isArray())
        return QStringLiteral("Datos del proceso no válidos: el valor a desembolsar debe ser "
                              "de tipo moneda");
    if (amount.toCurrency() <= rtl::Currency())
        return QStringLiteral("El valor a desembolsar debe ser mayor que cero...");
    out.company = *company;
    out.run = *run;
    out.selection = selection.toString();
    out.date = std::floor(date.toDate());
    out.amount = amount.toCurrency();
    return {};
}

rtl::Variant procesar(appserver::Session& session, rtl::VariantList& args)
{
    requireSignedIn(session);
    requireArgCount(args, 3, "Procesar");
    RunInput in;
    if (const QString refused = checkDataIn(args[0], in); !refused.isEmpty())
        return refuseCall(args, refused);
    if (in.company != session.company() || !session.isGranted(in.company))
        return refuseCall(args, QStringLiteral("La empresa %1 no corresponde a la sesión")
                                    .arg(in.company));

    protocol::selection::LoanSelection selection;
    try {
        selection = protocol::selection::parseLoanSelection(in.selection);
    } catch (const rtl::Exception& e) {
        return refuseCall(args, e.message());
    }

    std::unique_ptr<RunStore> store;
    Progress progress;
    int total = 0;
    try {
        if (!ownsRunNumber(session, in.run))
            return refuseCall(args, foreignRunNumber(session, in.run));
        ServiceSql sql(session.database());
        RunKey key;
        key.company = qint16(in.company);
        key.run = in.run;
        key.user = padded(session.user());
        key.program = padded(programCode(sql, session.program()));
        key.thread = threadNumber();
        key.processDate = datacore::sqlvalues::dateTimeText(in.date);
        key.disbursement = in.amount.toDouble();
        store = openRunStore(session.database(), key);
        store->claim();
    } catch (const rtl::Exception& e) {
        return refuseCall(args, e.message());
    }

    const QString day = datacore::sqlvalues::dateTimeText(in.date).left(10);
    const QString dayText = day.mid(8, 2) + u'/' + day.mid(5, 2) + u'/' + day.left(4);
    const double amount = in.amount.toDouble();
    const Decide decide = [&](const SelectedLoan& loan, const LoanState& state) {
        LoanOutcome o = applyDisbursement(state, amount, day, dayText);
        Decision d;
        if (o.update)
            d.update = o.update;
        else
            d.failure = QStringLiteral("Préstamo %1 del empleado %2: %3")
                            .arg(loan.loan)
                            .arg(employeeText(loan.employee), o.reason);
        return d;
    };

    try {
        const auto loans = store->select(protocol::selection::loanWhere(selection,
                                                                        qint16(in.company)));
        total = int(loans.size());
        progress.step = kWorking;
        store->startRegistry(total, progress.step);
        // A batch commits whole; one the database refuses is redone loan by loan. Batches are
        // sized to take about kBatchTime, so that the registry row moves about every quarter
        // second while each commit (a sync of the log) is paid for by many loans.
        size_t size = store->batchSize();
        for (size_t at = 0; at < loans.size();) {
            const std::span<const SelectedLoan> batch(loans.data() + at,
                                                      std::min(size, loans.size() - at));
            at += batch.size();
            QString error;
            const auto started = std::chrono::steady_clock::now();
            if (store->applyBatch(batch, decide, progress, error)) {
                const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                                  started)
                                        .count();
                if (batch.size() == size)
                    size = std::clamp<size_t>(size_t(double(size) * kBatchTime /
                                                     std::max(took, 1e-3)),
                                              size / 2, std::min(size * 2, kMaxBatch));
                continue;
            }
            // The database refused a loan of the batch: each loan again in its own transaction.
            for (const SelectedLoan& loan : batch) {
                if (store->applyBatch({&loan, 1}, decide, progress, error))
                    continue;
                ++progress.processed;
                ++progress.failed;
                progress.employee = loan.employee;
                store->logFailure(loan,
                                  QStringLiteral("Préstamo %1 del empleado %2: %3")
                                      .arg(loan.loan)
                                      .arg(employeeText(loan.employee), error),
                                  progress);
            }
        }
        progress.finished = true;
        progress.step = progress.failed > 0 ? kDoneWithErrors : kDone;
        store->updateRegistry(progress);
    } catch (const rtl::Exception& e) {
        progress.finished = true;
        progress.step = QStringLiteral("Proceso interrumpido").left(100);
        try {
            store->updateRegistry(progress);
        } catch (const rtl::Exception&) {
        }
        args[1] = progressArray(total, progress.failed, progress.processed, true, progress.step);
        return refuseCall(args, QStringLiteral("Error al procesar el desembolso: ") + e.message());
    }

    args[1] = progressArray(total, progress.failed, progress.processed, true, progress.step);
    if (progress.failed > 0)
        return refuseCall(args, QStringLiteral("%1 de %2 préstamos no se pudieron procesar; los "
                                               "motivos están en el registro de errores")
                                    .arg(progress.failed)
                                    .arg(total));
    args[2] = rtl::Variant(QString());
    return rtl::Variant(0);
}

rtl::Variant progreso(appserver::Session& session, rtl::VariantList& args)
{
    requireSignedIn(session);
    requireArgCount(args, 3, "Progreso");
    const rtl::Variant& q = args[0];
    if (!q.isArray() || q.arraySize() != 2)
        return refuseCall(args, QStringLiteral("Progreso espera un arreglo de 2 elementos "
                                               "(empresa, número de proceso)"));
    const auto company = integerAt(q, q.arrayLowBound());
    const auto run = integerAt(q, q.arrayLowBound() + 1);
    if (!company || !run)
        return refuseCall(args, QStringLiteral("Progreso: la empresa y el número de proceso deben "
                                               "ser números enteros"));
    if (!session.isGranted(*company))
        return refuseCall(args, QStringLiteral("El usuario no tiene acceso a la empresa %1")
                                    .arg(*company));
    try {
        if (!ownsRunNumber(session, *run))
            return refuseCall(args, foreignRunNumber(session, *run));
        static const std::vector<datacore::DataPacketField> fields{field("NUM_RGPR", ftInteger),
                                                                   field("NRO_ERRO", ftInteger),
                                                                   field("NRO_REGI", ftInteger),
                                                                   field("IND_FINA", ftString),
                                                                   field("DES_RGPR", ftString)};
        ServiceSql sql(session.database());
        const auto p = sql.select(
            QStringLiteral("SELECT NUM_RGPR, NRO_ERRO, NRO_REGI, IND_FINA, DES_RGPR FROM GN_RGPRO "
                           "WHERE COD_EMPR = :PSM_COD_EMPR AND RMT_IPRO = :PIN_RMT_IPRO "
                           "AND UPPER(RTRIM(COD_USUA)) = :PST_COD_USUA "
                           "AND UPPER(RTRIM(COD_PROG)) = :PST_COD_PROG"),
            {{QStringLiteral("PSM_COD_EMPR"), rtl::Variant::fromSmallint(qint16(*company))},
             {QStringLiteral("PIN_RMT_IPRO"), rtl::Variant(*run)},
             {QStringLiteral("PST_COD_USUA"), rtl::Variant(session.user())},
             {QStringLiteral("PST_COD_PROG"), rtl::Variant(session.program())}},
            fields);
        if (p.rows.empty()) {
            args[1] = progressArray(0, 0, 0, false, QString());
        } else {
            const auto& r = p.rows[0];
            const auto num = [](const rtl::Variant& v) {
                return v.isEmptyOrNull() ? 0 : v.toInt();
            };
            args[1] = progressArray(num(r[0]), num(r[1]), num(r[2]),
                                    r[3].toStringOrEmpty().trimmed() == QLatin1String("S"),
                                    r[4].toStringOrEmpty().trimmed());
        }
    } catch (const rtl::Exception& e) {
        return refuseCall(args, e.message());
    }
    args[2] = rtl::Variant(QString());
    return rtl::Variant(0);
}

} // namespace

void registerProcessMethods(appserver::Registry& registry)
{
    registry.addMethod(QStringLiteral("Procesar"), procesar);
    registry.addMethod(QStringLiteral("Progreso"), progreso);
}

} // namespace appsrv
