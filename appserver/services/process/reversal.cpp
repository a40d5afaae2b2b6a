// Reversar: a disbursement undone loan by loan, each loan set back exactly to the values its
// movement kept from before the run, or refused when it moved since.
#include <cmath>

#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/run_numbers.h"
#include "appserver/services/common/service_sql.h"
#include "appserver/services/process/ledger.h"
#include "appserver/services/process/run_store.h"
#include "appserver/services/process/run_util.h"
#include "appserver/services/services.h"
#include "datacore/sqlvalues.h"
#include "rtl/datetime.h"

namespace appserver {

namespace {

using namespace process;

const QString kReversing = QStringLiteral("Reversando...");
const QString kReversed = QStringLiteral("Reversión terminada");
const QString kReversedWithErrors = QStringLiteral("Reversión terminada con errores");

QString reversalRunningText(const Record& r)
{
    return QStringLiteral("El proceso %1 (desembolso %2, usuario %3, desde el %4) está en "
                          "ejecución; si su servidor se detuvo, podrá reversar de nuevo en unos "
                          "%5 segundos")
        .arg(r.lastRun)
        .arg(r.id)
        .arg(r.lastUser, r.started)
        .arg(leaseSeconds());
}

// Why a loan cannot be set back, or nothing (restore); an empty failure counts a loan whose
// movement no longer stands (reversed meanwhile).
ReversalDecision decideReversal(int original, const SelectedLoan& loan, const ReversalState& s)
{
    ReversalDecision d;
    const QString who = loanFailure(loan, QString());
    if (!s.standing)
        return d;
    if (!s.recorded)
        d.failure = who + QStringLiteral("el movimiento del desembolso %1 se registró sin los "
                                         "valores anteriores del préstamo; no se puede reversar "
                                         "con exactitud")
                              .arg(original);
    else if (s.laterDisbursement >= 0)
        d.failure =
            who + (s.laterDisbursement > 0
                       ? QStringLiteral("el préstamo tiene un movimiento posterior (desembolso %1 "
                                        "con fecha de proceso %2); no se reversa")
                             .arg(s.laterDisbursement)
                             .arg(dayText(s.laterDay))
                       : QStringLiteral("el préstamo tiene un movimiento posterior con fecha de "
                                        "proceso %1; no se reversa")
                             .arg(dayText(s.laterDay)));
    else if (!s.unchanged)
        d.failure = who + QStringLiteral("el préstamo cambió después del desembolso %1 (su valor, "
                                         "saldo, saldo de capital, cuota o fecha de proceso ya no "
                                         "son los que dejó); no se reversa")
                              .arg(original);
    else
        d.restore = true;
    return d;
}

rtl::Variant reversar(appserver::Session& session, rtl::VariantList& args)
{
    requireSignedIn(session);
    requireArgCount(args, 3, "Reversar");
    const rtl::Variant& in = args[0];
    if (!in.isArray() || in.arraySize() != 3)
        return refuseCall(args, QStringLiteral("Datos de la reversión no válidos: se esperan 3 "
                                               "elementos (empresa, número de proceso, "
                                               "desembolso)"));
    const int lo = in.arrayLowBound();
    const auto company = integerAt(in, lo);
    const auto run = integerAt(in, lo + 1);
    const auto original = integerAt(in, lo + 2);
    if (!company || !run || !original || *original <= 0 || *company < -32768 || *company > 32767)
        return refuseCall(args, QStringLiteral("Datos de la reversión no válidos: la empresa, el "
                                               "número de proceso y el desembolso deben ser "
                                               "números enteros"));
    if (!session.isGranted(*company))
        return refuseCall(args, QStringLiteral("El usuario no tiene acceso a la empresa %1")
                                    .arg(*company));

    std::unique_ptr<RunStore> store;
    Progress progress;
    Runner runner;
    ReversalClaim claim;
    Ledger ledger(session.database());
    try {
        if (!ownsRunNumber(session, *run))
            return refuseCall(args, foreignRunNumber(session, *run));
        ServiceSql sql(session.database());
        runner = {*run, padded(session.user()), padded(programCode(sql, session.program()))};
        // The log rows carry the disbursement's process date.
        static const std::vector<datacore::DataPacketField> dateField{
            field("FEC_PROC", ftDateTime)};
        const auto date = sql.select(QStringLiteral("SELECT FEC_PROC FROM BP_DESEM WHERE "
                                                    "RMT_DESE = :ID AND COD_EMPR = :EMPR"),
                                     {{QStringLiteral("ID"), rtl::Variant(*original)},
                                      {QStringLiteral("EMPR"),
                                       rtl::Variant::fromSmallint(qint16(*company))}},
                                     dateField);
        RunKey key;
        key.company = qint16(*company);
        key.run = *run;
        key.user = runner.user;
        key.program = runner.program;
        key.thread = threadNumber();
        key.processDate = datacore::sqlvalues::dateTimeText(date.rows.empty()
                                                                ? std::floor(rtl::now())
                                                                : date.rows[0][0].toDate());
        store = openRunStore(session.database(), key);
        store->claim();
        claim = ledger.claimReversal(qint16(*company), *original, runner);
        if (claim.kind == ReversalClaim::Running)
            return refuseCall(args, claim.record.lastRun == *run
                                        ? alreadyRunning(*run)
                                        : reversalRunningText(claim.record));
        if (claim.kind == ReversalClaim::Refused) {
            // Recorded in the run's registry and log, so that the closing message and the error
            // report tell why nothing was reversed.
            progress.finished = true;
            progress.step = claim.text.left(100);
            store->startRegistry(0, 0, progress.step);
            store->logNote(claim.text, progress);
            args[1] = runOutput(0, progress, 0);
            return refuseCall(args, claim.text);
        }
        store->attach(claim.record.id, claim.token);
    } catch (const rtl::Exception& e) {
        return refuseCall(args, e.message());
    }

    const int id = claim.record.id;
    int total = 0;
    try {
        // The loans the disbursement still stands on; those an earlier reversal set back are
        // not among them, so a repeat restores nothing twice.
        std::vector<int> keys = ledger.paidLoans(*original);
        ledger.recordSelection(id, claim.token, keys);
        const std::vector<SelectedLoan> loans = store->selectKeys(keys);
        total = int(loans.size());
        progress.step = kReversing;
        store->startRegistry(total, 0, progress.step);
        store->logNote(QStringLiteral("Reversión %1 del desembolso %2: %3 préstamos por reversar")
                           .arg(id)
                           .arg(*original)
                           .arg(total),
                       progress);
        const int from = *original;
        const DecideReversal decide = [from](const SelectedLoan& loan, const ReversalState& s) {
            return decideReversal(from, loan, s);
        };
        runInBatches(
            store->batchSize(), loans,
            [&](std::span<const SelectedLoan> batch, QString& error) {
                return store->reverseBatch(batch, from, decide, progress, error);
            },
            [&](const SelectedLoan& loan, const QString& error) {
                logRefusedLoan(*store, progress, loan, error);
            });
        progress.finished = true;
        progress.step = progress.failed > 0 ? kReversedWithErrors : kReversed;
        ledger.finish(id, claim.token, progress.failed > 0 ? State::DoneWithErrors : State::Done,
                      progress.processed - progress.failed, progress.failed, QString(), runner,
                      qint16(*company), progress.processed, progress.step, from);
    } catch (const LeaseLost& e) {
        progress.finished = true;
        progress.step = interruptedStep();
        args[1] = runOutput(total, progress, id);
        return refuseCall(args, e.message());
    } catch (const rtl::Exception& e) {
        progress.finished = true;
        progress.step = interruptedStep();
        const QString text = QStringLiteral("Error al reversar el desembolso: ") + e.message();
        try {
            ledger.finish(id, claim.token, State::Interrupted, progress.processed - progress.failed,
                          progress.failed, text, runner, qint16(*company), progress.processed,
                          progress.step);
        } catch (const rtl::Exception&) {
            // The database is gone: the lease lapses and any server ends the reversal then.
        }
        args[1] = runOutput(total, progress, id);
        return refuseCall(args, text);
    }
    args[1] = runOutput(total, progress, id);
    if (progress.failed > 0)
        return refuseCall(args, QStringLiteral("%1 de %2 préstamos no se pudieron reversar; los "
                                               "motivos están en el registro de errores")
                                    .arg(progress.failed)
                                    .arg(total));
    args[2] = rtl::Variant(QString());
    return rtl::Variant(0);
}

} // namespace

void registerReversalMethod(appserver::Registry& registry)
{
    registry.addMethod(QStringLiteral("Reversar"), reversar);
}

} // namespace appserver
