#pragma once

#include <functional>
#include <optional>
#include <span>

#include <QString>

#include "appserver/services/common/service_sql.h"
#include "appserver/services/process/ledger.h"
#include "appserver/services/process/run_store.h"
#include "rtl/currency.h"
#include "rtl/datetime.h"
#include "rtl/variant.h"

// What the disbursement run, its preview and its reversal share: the input's checks, the
// decision for one loan, the names written in the rows and the batches.
namespace appserver::process {

// A 32-bit integer element, or nothing.
std::optional<int> integerAt(const rtl::Variant& array, int index);

// The worker thread's number in the log rows (RMT_THRD): distinct for concurrent runs.
int threadNumber();

// Blank-padded to 8, as the registry and the log hold user and program codes.
QString padded(const QString& code);

QString employeeText(double employee);

// "dd/mm/yyyy" of "yyyy-MM-dd".
QString dayText(const QString& day);

// The program code as the program master holds it ("NBpDecom"), for the log rows.
QString programCode(ServiceSql& sql, const QString& program);

// A run's answer in element 1: total, failed, processed, finished, step, disbursement.
rtl::Variant runOutput(int total, const Progress& p, int id);

struct RunInput {
    int company = 0;
    int run = 0;
    QString selection;
    TDateTime date = 0;
    rtl::Currency amount;
};

// Procesar's DataIn checked element by element; the refusal text or empty.
QString checkDataIn(const rtl::Variant& in, RunInput& out);

// The terms a disbursement pays a loan on.
struct RunTerms {
    int id = 0; // the disbursement: a loan it paid before is counted, not paid again
    double amount = 0;
    QString day;      // yyyy-MM-dd
    QString shownDay; // dd/mm/yyyy
};

// The run's decision for one loan as read: paid before, the new values, or the log text.
Decision decideLoan(const RunTerms& terms, const SelectedLoan& loan, const LoanState& state);

// Why a disbursement is not run: it was applied before / another run holds it.
QString completedText(const Record& r);
QString runningText(const Record& r);

// A loan the database refused in its own transaction: its GN_DLOGE row with the registry row,
// and only then counted in `progress` (processed and failed).
void logRefusedLoan(RunStore& store, Progress& progress, const SelectedLoan& loan,
                    const QString& reason);

// The log text of a loan that was not paid: "Préstamo N del empleado E: " + reason.
QString loanFailure(const SelectedLoan& loan, const QString& reason);

// "Proceso interrumpido": the registry's step of a run (or reversal) a failure stopped.
QString interruptedStep();

// "el préstamo ya tiene un desembolso complementario vigente con fecha de proceso ..."
QString standingText(const QString& shownDay);

// A refusal of the unique index over standing movements (a run of another identity paid the
// loan on this date first).
bool standingMovementRefused(const QString& error);

// The loans in batches that commit whole, each sized to take about a fifth of a second; a
// batch the database refused (apply false, with its error) is redone loan by loan, and a loan
// refused alone goes to refused(loan, error).
void runInBatches(size_t firstSize, std::span<const SelectedLoan> loans,
                  const std::function<bool(std::span<const SelectedLoan>, QString&)>& apply,
                  const std::function<void(const SelectedLoan&, const QString&)>& refused);

} // namespace appserver::process
