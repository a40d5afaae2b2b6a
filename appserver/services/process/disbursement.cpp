// Procesar: the disbursement run of a selection of loans. Progreso: how far a run has got.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>

#include "appserver/core/log.h"
#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/run_numbers.h"
#include "appserver/services/common/service_sql.h"
#include "appserver/services/process/identity.h"
#include "appserver/services/process/ledger.h"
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

rtl::Variant progressArray(int total, int failed, int processed, bool finished, const QString& step,
                           int disbursement = 0)
{
    return rtl::Variant::arrayOf({rtl::Variant(total), rtl::Variant(failed),
                                  rtl::Variant(processed), rtl::Variant(finished),
                                  rtl::Variant(step), rtl::Variant(disbursement)});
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

QString dayText(const QString& day)
{
    return day.mid(8, 2) + u'/' + day.mid(5, 2) + u'/' + day.left(4);
}

QString completedText(const Record& r)
{
    return QStringLiteral("El desembolso %1 ya se aplicó (proceso %2, usuario %3, del %4 al %5; "
                          "%6 de %7 préstamos aplicados) y no se aplica de nuevo. Para pagar otra "
                          "vez en la misma fecha, reverse primero ese desembolso.")
        .arg(r.id)
        .arg(r.lastRun)
        .arg(r.lastUser, r.started, r.ended)
        .arg(r.applied)
        .arg(r.selected);
}

QString runningText(const Record& r)
{
    return QStringLiteral("El desembolso %1 ya está en ejecución (proceso %2, usuario %3, desde "
                          "el %4); si su servidor se detuvo, podrá continuarlo en unos %5 "
                          "segundos")
        .arg(r.id)
        .arg(r.lastRun)
        .arg(r.lastUser, r.started)
        .arg(leaseSeconds());
}

// A refusal of the unique index over standing movements (a run of another identity paid the
// loan on this date first), in the words of the run's own check.
bool standingMovementRefused(const QString& error)
{
    return error.contains(QLatin1String("BP_MVDES"), Qt::CaseInsensitive) &&
           (error.contains(QLatin1String("UNIQUE"), Qt::CaseInsensitive) ||
            error.contains(QLatin1String("duplicate"), Qt::CaseInsensitive));
}

rtl::Variant runOutput(int total, const Progress& p, int id)
{
    return rtl::Variant::arrayOf({rtl::Variant(total), rtl::Variant(p.failed),
                                  rtl::Variant(p.processed), rtl::Variant(p.finished),
                                  rtl::Variant(p.step), rtl::Variant(id)});
}

// The loans a claimed disbursement still has to pay, with those it paid before counted.
struct Work {
    std::vector<SelectedLoan> loans;
    int total = 0;
    int paidBefore = 0;
};

Work workOf(RunStore& store, Ledger& ledger, const Claim& claim,
            const protocol::selection::BoundStatement& where)
{
    Work w;
    const int id = claim.record.id;
    if (claim.kind == Claim::Started || !claim.listRecorded) {
        // Nothing is paid before the selection is recorded, so a run that died before it
        // selects again.
        w.loans = store.select(where);
        std::vector<int> keys;
        keys.reserve(w.loans.size());
        for (const auto& l : w.loans)
            keys.push_back(l.loan);
        std::sort(keys.begin(), keys.end());
        ledger.recordSelection(id, claim.token, keys);
        w.total = int(keys.size());
        return w;
    }
    const std::vector<int> keys = ledger.selectedLoans(id);
    const std::vector<int> paid = ledger.paidLoans(id);
    std::vector<int> pending;
    pending.reserve(keys.size());
    std::set_difference(keys.begin(), keys.end(), paid.begin(), paid.end(),
                        std::back_inserter(pending));
    w.total = int(keys.size());
    w.paidBefore = w.total - int(pending.size());
    w.loans = store.selectKeys(pending);
    return w;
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
    Runner runner;
    Claim claim;
    const Identity identity = makeIdentity(qint16(in.company), in.date, in.amount, selection);
    Ledger ledger(session.database());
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
        runner = {in.run, key.user, key.program};
        store = openRunStore(session.database(), key);
        store->claim();
        claim = ledger.claim(identity, runner);
        if (claim.kind == Claim::Running)
            return refuseCall(args, claim.record.lastRun == in.run ? alreadyRunning(in.run)
                                                                   : runningText(claim.record));
        if (claim.kind == Claim::Completed) {
            // Recorded as this run's outcome, so that the window's closing message and error
            // report tell why nothing was paid.
            const QString text = completedText(claim.record);
            const int id = ledger.recordRefusal(identity, runner, claim.record.id, text);
            progress.finished = true;
            progress.step = text.left(100);
            store->startRegistry(0, 0, progress.step);
            store->logNote(text, progress);
            args[1] = runOutput(0, progress, id);
            return refuseCall(args, text);
        }
        store->attach(claim.record.id, claim.token);
    } catch (const rtl::Exception& e) {
        return refuseCall(args, e.message());
    }

    const int id = claim.record.id;
    const QString day = datacore::sqlvalues::dateTimeText(in.date).left(10);
    const QString shownDay = dayText(day);
    const double amount = in.amount.toDouble();
    const Decide decide = [&](const SelectedLoan& loan, const LoanState& state) {
        Decision d;
        if (state.standing == id) {
            d.alreadyPaid = true;
            return d;
        }
        LoanOutcome o = applyDisbursement(state, amount, day, shownDay);
        if (o.update)
            d.update = o.update;
        else
            d.failure = QStringLiteral("Préstamo %1 del empleado %2: %3")
                            .arg(loan.loan)
                            .arg(employeeText(loan.employee), o.reason);
        return d;
    };

    int total = 0;
    try {
        const Work work = workOf(*store, ledger, claim,
                                 protocol::selection::loanWhere(selection, qint16(in.company)));
        const auto& loans = work.loans;
        total = work.total;
        progress.processed = work.paidBefore;
        progress.step = kWorking;
        store->startRegistry(total, progress.processed, progress.step);
        if (claim.kind == Claim::Resumed)
            store->logNote(QStringLiteral("Continúa el desembolso %1, interrumpido en el proceso "
                                          "%2: %3 de %4 préstamos ya estaban aplicados")
                               .arg(id)
                               .arg(claim.record.lastRun)
                               .arg(work.paidBefore)
                               .arg(total),
                           progress);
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
                error.clear();
                if (store->applyBatch({&loan, 1}, decide, progress, error))
                    continue;
                if (standingMovementRefused(error))
                    error = QStringLiteral("el préstamo ya tiene un desembolso complementario "
                                           "vigente con fecha de proceso %1")
                                .arg(shownDay);
                // Counted only once its log row is committed with it.
                Progress next = progress;
                ++next.processed;
                ++next.failed;
                next.employee = loan.employee;
                store->logFailure(loan,
                                  QStringLiteral("Préstamo %1 del empleado %2: %3")
                                      .arg(loan.loan)
                                      .arg(employeeText(loan.employee), error),
                                  next);
                progress = next;
            }
        }
        progress.finished = true;
        progress.step = progress.failed > 0 ? kDoneWithErrors : kDone;
        ledger.finish(id, claim.token, progress.failed > 0 ? State::DoneWithErrors : State::Done,
                      progress.processed - progress.failed, progress.failed, QString(), runner,
                      qint16(in.company), progress.processed, progress.step);
    } catch (const LeaseLost& e) {
        // Another server ended this run and may be continuing it: nothing more is written.
        progress.finished = true;
        progress.step = QStringLiteral("Proceso interrumpido");
        args[1] = runOutput(total, progress, id);
        return refuseCall(args, e.message());
    } catch (const rtl::Exception& e) {
        progress.finished = true;
        progress.step = QStringLiteral("Proceso interrumpido");
        const QString text = QStringLiteral("Error al procesar el desembolso: ") + e.message();
        try {
            ledger.finish(id, claim.token, State::Interrupted, progress.processed - progress.failed,
                          progress.failed, text, runner, qint16(in.company), progress.processed,
                          progress.step);
        } catch (const rtl::Exception&) {
            // The database is gone: the lease lapses and any server ends the run then.
        }
        args[1] = runOutput(total, progress, id);
        return refuseCall(args, text);
    }

    args[1] = runOutput(total, progress, id);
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
        const auto num = [](const rtl::Variant& v) { return v.isEmptyOrNull() ? 0 : v.toInt(); };
        // The disbursement the run worked on last, for the client to name it.
        static const std::vector<datacore::DataPacketField> idField{field("RMT_DESE", ftInteger)};
        const auto latest = sql.select(
            QStringLiteral("SELECT MAX(RMT_DESE) AS RMT_DESE FROM BP_DESEM "
                           "WHERE COD_EMPR = :PSM_COD_EMPR AND RMT_IPRU = :PIN_RMT_IPRO"),
            {{QStringLiteral("PSM_COD_EMPR"), rtl::Variant::fromSmallint(qint16(*company))},
             {QStringLiteral("PIN_RMT_IPRO"), rtl::Variant(*run)}},
            idField);
        const int disbursement = latest.rows.empty() ? 0 : num(latest.rows[0][0]);
        if (p.rows.empty()) {
            args[1] = progressArray(0, 0, 0, false, QString(), disbursement);
        } else {
            const auto& r = p.rows[0];
            args[1] = progressArray(num(r[0]), num(r[1]), num(r[2]),
                                    r[3].toStringOrEmpty().trimmed() == QLatin1String("S"),
                                    r[4].toStringOrEmpty().trimmed(), disbursement);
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
    registry.addMaintenance([](QSqlDatabase& db) {
        if (const int ended = endLapsedRuns(db); ended > 0)
            appserver::logLine(QStringLiteral("%1 disbursement runs whose lease lapsed ended as "
                                              "interrupted")
                                   .arg(ended));
    });
}

} // namespace appsrv
