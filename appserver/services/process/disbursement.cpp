// Procesar: the disbursement run of a selection of loans. Progreso: how far a run has got.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>

#include "appserver/core/log.h"
#include "appserver/core/metrics.h"
#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/run_numbers.h"
#include "appserver/services/common/service_sql.h"
#include "appserver/services/process/identity.h"
#include "appserver/services/process/ledger.h"
#include "appserver/services/process/run_store.h"
#include "appserver/services/process/run_util.h"
#include "appserver/services/services.h"
#include "datacore/sqlvalues.h"
#include "protocol/selection/loan_selection.h"
#include "rtl/datetime.h"
#include "rtl/formatdatetime.h"

namespace appserver {

namespace {

using namespace process;

// Texts of the registry row's step (DES_RGPR), which progreso() hands back to the client.
const QString kWorking = QStringLiteral("Procesando...");
const QString kDone = QStringLiteral("Proceso terminado");
const QString kDoneWithErrors = QStringLiteral("Proceso terminado con errores");
// The ledger writes this same step when it ends a run by its lease, so an interrupted run reads
// alike whichever side closed it.
const QString kInterrupted = interruptedStep();

// Progreso's answer, read by position: total, failed, processed, finished, step, disbursement. A
// disbursement of 0 means that none is recorded under the run number.
rtl::Variant progressArray(int total, int failed, int processed, bool finished, const QString& step,
                           int disbursement = 0)
{
    return rtl::Variant::arrayOf({rtl::Variant(total), rtl::Variant(failed),
                                  rtl::Variant(processed), rtl::Variant(finished),
                                  rtl::Variant(step), rtl::Variant(disbursement)});
}

// The loans a claimed disbursement still has to pay, with those it paid before counted.
struct Work {
    // Only the loans still to pay; total below also counts those already paid, so the two differ
    // on a resumed run.
    std::vector<SelectedLoan> loans;
    int total = 0;
    int paidBefore = 0;
};

// Works out the loans to pay from the claim. A resumed disbursement keeps the list recorded at its
// first run, so loans that have come to match the criteria since then are not added. Throws
// LeaseLost, before any loan is paid, when the record is no longer held under this token.
Work workOf(RunStore& store, Ledger& ledger, const Claim& claim,
            const protocol::selection::BoundStatement& where)
{
    Work w;
    const int id = claim.record.id;
    if (claim.kind == Claim::Started || !claim.listRecorded) {
        // Nothing is paid before the selection is recorded, so a run that died before it
        // selects again.
        w.loans = store.select(where);
        // Read ahead while the selection is recorded (the buffer moves with the vector).
        store.expect(w.loans);
        // A sorted copy of the keys: the later resume compares this list with the paid loans by
        // std::set_difference, which needs ascending order. w.loans keeps the order the selection
        // gave.
        std::vector<int> keys;
        keys.reserve(w.loans.size());
        for (const auto& l : w.loans)
            keys.push_back(l.loan);
        std::sort(keys.begin(), keys.end());
        // Must come before the first payment: without a recorded list, a later run would select
        // afresh and could not tell what was already paid.
        ledger.recordSelection(id, claim.token, keys);
        w.total = int(keys.size());
        return w;
    }
    // Both lists ascend, the first because it was sorted before recording, the second by the
    // query's ORDER BY.
    const std::vector<int> keys = ledger.selectedLoans(id);
    const std::vector<int> paid = ledger.paidLoans(id);
    std::vector<int> pending;
    pending.reserve(keys.size());
    // With keys 3, 5, 8, 9 and paid 5, 8, pending becomes 3, 9, total is 4 and paidBefore is 2.
    std::set_difference(keys.begin(), keys.end(), paid.begin(), paid.end(),
                        std::back_inserter(pending));
    w.total = int(keys.size());
    w.paidBefore = w.total - int(pending.size());
    // The loans are read again by key, so the run works on their present data, while the total
    // stays that of the recorded list.
    w.loans = store.selectKeys(pending);
    store.expect(w.loans);
    return w;
}

// Procesar's arguments as read and checked.
struct RunArguments {
    RunInput in;
    protocol::selection::LoanSelection selection;
};

// The refusal text, or empty with `out` filled.
QString readArguments(const appserver::Session& session, const rtl::Variant& dataIn,
                      RunArguments& out)
{
    // checkDataIn also fills out.in, so the checks below may read it only once this one has
    // passed.
    if (const QString refused = checkDataIn(dataIn, out.in); !refused.isEmpty())
        return refused;
    // Being granted the company is not enough: it must also be the one the session is working in.
    // Progreso asks only for the grant.
    if (out.in.company != session.company() || !session.isGranted(out.in.company))
        return QStringLiteral("La empresa %1 no corresponde a la sesión").arg(out.in.company);
    // Parsing here means that malformed criteria are refused before a run number or a disbursement
    // is claimed.
    try {
        out.selection = protocol::selection::parseLoanSelection(out.in.selection);
    } catch (const rtl::Exception& e) {
        return e.message();
    }
    return {};
}

// A run opened on its disbursement: the store holds the run number and the lease.
struct OpenRun {
    std::unique_ptr<RunStore> store;
    Runner runner;
    Claim claim;
};

// Claims the run number and the disbursement. The refusal text, or empty with `run` open; a
// disbursement applied before is recorded as this run's outcome (element 1 of args set).
QString openRun(appserver::Session& session, const RunArguments& a, Ledger& ledger,
                rtl::VariantList& args, OpenRun& run)
{
    // The order matters: ownership of the run number, then the run number itself, then the
    // disbursement. A failure at one step leaves the later ones untouched, and an rtl::Exception
    // becomes the refusal text.
    const RunInput& in = a.in;
    try {
        if (!ownsRunNumber(session, in.run))
            return foreignRunNumber(session, in.run);
        ServiceSql sql(session.database());
        RunKey key;
        key.company = qint16(in.company);
        key.run = in.run;
        key.user = padded(session.user());
        key.program = padded(programCode(sql, session.program()));
        key.thread = threadNumber();
        key.processDate = datacore::sqlvalues::dateTimeText(in.date);
        key.disbursement = in.amount.toDouble();
        // The ledger and the registry row must name the run by the same user and program codes,
        // hence the copy from the key. The codes are padded; the ledger's registry update trims
        // both sides.
        run.runner = {in.run, key.user, key.program};
        run.store = openRunStore(session.database(), key);
        run.store->claim();
        const Identity identity = makeIdentity(qint16(in.company), in.date, in.amount, a.selection);
        run.claim = ledger.claim(identity, run.runner);
        // The record may be live under this very run number or under another one working on the
        // same disbursement, and each case has its own text. No metric is counted for either.
        if (run.claim.kind == Claim::Running)
            return run.claim.record.lastRun == in.run ? alreadyRunning(in.run)
                                                      : runningText(run.claim.record);
        if (run.claim.kind == Claim::Completed) {
            // Recorded as this run's outcome, so that the window's closing message and error
            // report tell why nothing was paid.
            const QString text = completedText(run.claim.record);
            // Adds a record of its own that points to the original one. The new id, not the
            // original's, goes into the output.
            const int id = ledger.recordRefusal(identity, run.runner, run.claim.record.id, text);
            Progress progress;
            progress.finished = true;
            progress.step = text.left(100);
            run.store->startRegistry(0, 0, progress.step);
            run.store->logNote(text, progress);
            args[1] = runOutput(0, progress, id);
            // Start and end are counted together, because a refused run never reaches runBatches,
            // where the other outcomes are counted.
            appserver::metrics().runStarted();
            appserver::metrics().runEnded(appserver::RunOutcome::Refused);
            return text;
        }
        // From here the store works for this record under this token. The start is counted only
        // now, so a claim that fails is not counted as a run.
        run.store->attach(run.claim.record.id, run.claim.token);
        appserver::metrics().runStarted();
    } catch (const rtl::Exception& e) {
        return e.message();
    }
    return {};
}

// The open run's loans in batches, to the end or to the failure that stops it.
rtl::Variant runBatches(const RunArguments& a, Ledger& ledger, OpenRun& run, rtl::VariantList& args)
{
    // Everything the failure paths report is declared before the try block, so that interrupted()
    // and PaidCount can read it however far the run got.
    const RunInput& in = a.in;
    RunStore& store = *run.store;
    const Claim& claim = run.claim;
    const int id = claim.record.id;
    // The first ten characters of the date-time text, which leave the time out.
    const QString day = datacore::sqlvalues::dateTimeText(in.date).left(10);
    const QString shownDay = dayText(day);
    const RunTerms terms{id, in.amount.toDouble(), day, shownDay};
    // Holds terms by reference, so it must not outlive this function; it is used only by the
    // batches below.
    const Decide decide = [&terms](const SelectedLoan& loan, const LoanState& state) {
        return decideLoan(terms, loan, state);
    };

    Progress progress;
    int total = 0;
    int paidBefore = 0;
    // The loans this run paid, for the server's metrics, whichever way it ends.
    struct PaidCount {
        // References, read when the object is destroyed, so they give the counts at the end of the
        // run. Both variables are declared earlier and therefore outlive it.
        const Progress& progress;
        const int& before;
        ~PaidCount()
        {
            // processed includes the failed loans and those paid by earlier runs. With 10
            // processed, 2 failed and 3 paid before, this run paid 5.
            const int paid = progress.processed - progress.failed - before;
            if (paid > 0)
                appserver::metrics().loansPaid(std::uint64_t(paid));
        }
    } paidCount{progress, paidBefore};
    // A run stopped by a failure: the registry row and the answer say so.
    const auto interrupted = [&](const QString& text) {
        // Fills the output before refusing the call, so that the client still gets the counts
        // reached along with the reason.
        progress.finished = true;
        progress.step = kInterrupted;
        appserver::metrics().runEnded(appserver::RunOutcome::Interrupted);
        args[1] = runOutput(total, progress, id);
        return refuseCall(args, text);
    };
    try {
        // On a new disbursement this also records the selection; on a resumed one the criteria go
        // unused if a list was recorded.
        const Work work = workOf(store, ledger, claim,
                                 protocol::selection::loanWhere(a.selection, qint16(in.company)));
        total = work.total;
        // A resumed run starts its count at the loans already paid, so that processed can reach
        // total.
        progress.processed = work.paidBefore;
        paidBefore = work.paidBefore;
        progress.step = kWorking;
        store.startRegistry(total, progress.processed, progress.step);
        if (claim.kind == Claim::Resumed)
            store.logNote(QStringLiteral("Continúa el desembolso %1, interrumpido en el proceso "
                                         "%2: %3 de %4 préstamos ya estaban aplicados")
                              .arg(id)
                              .arg(claim.record.lastRun)
                              .arg(work.paidBefore)
                              .arg(total),
                          progress);
        // The first callback applies a batch and the second logs a loan that was refused. A
        // refusal recognised as a movement already standing is replaced by a text that names the
        // process day.
        runInBatches(
            store.batchSize(), work.loans,
            [&](std::span<const SelectedLoan> batch, QString& error) {
                return store.applyBatch(batch, decide, progress, error);
            },
            [&](const SelectedLoan& loan, const QString& refusal) {
                logRefusedLoan(store, progress, loan,
                               standingMovementRefused(refusal) ? standingText(shownDay) : refusal);
            });
        progress.finished = true;
        progress.step = progress.failed > 0 ? kDoneWithErrors : kDone;
        // Closes the record and the registry row in one transaction. The applied count covers the
        // whole disbursement: with 100 loans, 40 paid before and 2 failed now, it is 98, not 58.
        ledger.finish(id, claim.token, progress.failed > 0 ? State::DoneWithErrors : State::Done,
                      progress.processed - progress.failed, progress.failed, QString(), run.runner,
                      qint16(in.company), progress.processed, progress.step);
        // Counted after finish(), so that a run whose closing throws is counted once, as
        // interrupted.
        appserver::metrics().runEnded(progress.failed > 0 ? appserver::RunOutcome::DoneWithErrors
                                                          : appserver::RunOutcome::Done);
    } catch (const LeaseLost& e) {
        // Another server ended this run and may be continuing it: nothing more is written.
        return interrupted(e.message());
    } catch (const rtl::Exception& e) {
        // Unlike a lost lease, the record may still be this run's, so the run tries to close it
        // itself.
        const QString text = QStringLiteral("Error al procesar el desembolso: ") + e.message();
        // Closing as interrupted frees the disbursement at once: the same request can resume it
        // without waiting for the lease to lapse. A failure here is swallowed so that the first
        // error is the one reported.
        try {
            ledger.finish(id, claim.token, State::Interrupted, progress.processed - progress.failed,
                          progress.failed, text, run.runner, qint16(in.company), progress.processed,
                          kInterrupted);
        } catch (const rtl::Exception&) {
            // The database is gone: the lease lapses and any server ends the run then.
        }
        return interrupted(text);
    }

    args[1] = runOutput(total, progress, id);
    // The run has ended normally, yet the call is answered as refused so that the client tells the
    // user. The total includes loans paid by earlier runs.
    if (progress.failed > 0)
        return refuseCall(args, QStringLiteral("%1 de %2 préstamos no se pudieron procesar; los "
                                               "motivos están en el registro de errores")
                                    .arg(progress.failed)
                                    .arg(total));
    // An empty text and a result of 0 are the answer of a run without failed loans.
    args[2] = rtl::Variant(QString());
    return rtl::Variant(0);
}

// Reads the arguments, opens the run and runs its batches.
rtl::Variant procesar(appserver::Session& session, rtl::VariantList& args)
{
    requireSignedIn(session);
    requireArgCount(args, 3, "Procesar");
    RunArguments a;
    if (const QString refused = readArguments(session, args[0], a); !refused.isEmpty())
        return refuseCall(args, refused);
    Ledger ledger(session.database());
    // Owns the store, and must live here so that the store is still there while runBatches works
    // through its pointer.
    OpenRun run;
    if (const QString refused = openRun(session, a, ledger, args, run); !refused.isEmpty())
        return refuseCall(args, refused);
    return runBatches(a, ledger, run, args);
}

// Reads what Procesar left in the registry and in the ledger, and writes nothing itself. A caller
// may ask only about a run number its session owns, in a company it is granted.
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
        // The values are read by position below, so this list and the SELECT must keep the same
        // order.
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
        // A null count reads as 0.
        const auto num = [](const rtl::Variant& v) { return v.isEmptyOrNull() ? 0 : v.toInt(); };
        // The disbursement the run worked on last, for the client to name it.
        static const std::vector<datacore::DataPacketField> idField{field("RMT_DESE", ftInteger)};
        const auto latest = sql.select(
            QStringLiteral("SELECT MAX(RMT_DESE) AS RMT_DESE FROM BP_DESEM "
                           "WHERE COD_EMPR = :PSM_COD_EMPR AND RMT_IPRU = :PIN_RMT_IPRO"),
            {{QStringLiteral("PSM_COD_EMPR"), rtl::Variant::fromSmallint(qint16(*company))},
             {QStringLiteral("PIN_RMT_IPRO"), rtl::Variant(*run)}},
            idField);
        // MAX over no matching records still returns one row, holding null, which becomes 0.
        // Records of refused runs count too, since they carry the run number.
        const int disbursement = latest.rows.empty() ? 0 : num(latest.rows[0][0]);
        // No registry row yet: the answer is zeros and not finished, rather than an error, so a
        // client may ask before the run has written its row.
        if (p.rows.empty()) {
            args[1] = progressArray(0, 0, 0, false, QString(), disbursement);
        } else {
            const auto& r = p.rows[0];
            // The flag and the step are trimmed because the columns may come back padded with
            // blanks.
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
    // Closes runs that no later claim would come across, and writes to the log only when it ended
    // some.
    registry.addMaintenance([](QSqlDatabase& db) {
        if (const int ended = endLapsedRuns(db); ended > 0)
            appserver::logLine(QStringLiteral("%1 disbursement runs whose lease lapsed ended as "
                                              "interrupted")
                                   .arg(ended));
    });
}

} // namespace appserver
