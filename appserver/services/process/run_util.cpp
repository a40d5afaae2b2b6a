/*
 * Validates the input of a disbursement run, decides the outcome for a single loan and works a
 * list of loans through in batches, with the Spanish texts those steps report. Raw input becomes a
 * RunInput in checkDataIn, and a loan's state becomes a Decision in decideLoan. The batch loop
 * knows nothing of the database: the caller's apply commits a batch, and loans refused on their
 * own go to a second callback. Apart from the thread counter and a few constants, nothing is kept
 * between calls.
 */
#include "appserver/services/process/run_util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "appserver/services/common/provider_util.h"

namespace appserver::process {

namespace {

// Seconds a batch should take, and the most loans in one.
constexpr double kBatchTime = 0.2;
constexpr size_t kMaxBatch = 50000;

} // namespace

namespace {

// Booleans, floating values and text are refused even where they would convert to a number. The
// array test is separate because the base type alone does not rule out an array.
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

} // namespace

std::optional<int> integerAt(const rtl::Variant& array, int index)
{
    // The index must lie within the array: this access is outside the try, so its errors are not
    // turned into an empty result.
    const rtl::Variant& v = array.at(index);
    if (!isIntegerKind(v))
        return std::nullopt;
    // Wider kinds such as varInt64 or varLongWord can hold values an int cannot; a conversion that
    // throws counts as no integer.
    try {
        return v.toInt();
    } catch (const rtl::Exception&) {
        return std::nullopt;
    }
}

int threadNumber()
{
    static std::atomic<int> next{0};
    // Initialised once per thread, on its first call, so a thread keeps its number for life; the
    // atomic increment keeps two threads from drawing the same one. Numbering starts at 1.
    thread_local const int mine = ++next;
    return mine;
}

QString padded(const QString& code)
{
    // A code longer than 8 characters is returned whole, since leftJustified does not truncate by
    // default.
    return code.leftJustified(8, QLatin1Char(' '));
}

QString employeeText(double employee)
{
    // Fixed notation with no decimals: 1234567 gives "1234567", where the default format would
    // switch to an exponent.
    return QString::number(employee, 'f', 0);
}

QString programCode(ServiceSql& sql, const QString& program)
{
    static const std::vector<datacore::DataPacketField> fields{field("COD_PROG", ftString)};
    // Only the column is upper-cased and trimmed, so the program must be passed in that form to
    // match. Without a match it is returned as given.
    const auto p = sql.select(QStringLiteral("SELECT COD_PROG FROM GN_PROGR "
                                             "WHERE UPPER(TRIM(COD_PROG)) = :COD_PROG"),
                              {{QStringLiteral("COD_PROG"), rtl::Variant(program)}}, fields);
    return p.rows.empty() ? program : p.rows[0][0].toStringOrEmpty().trimmed();
}

QString checkDataIn(const rtl::Variant& in, RunInput& out)
{
    if (!in.isArray() || in.arraySize() != 5)
        return QStringLiteral("Datos del proceso no válidos: se esperan 5 elementos "
                              "(empresa, número de proceso, selección, fecha, valor)");
    // Elements are addressed from the array's own low bound, so arrays starting at 0 or at 1 both
    // work.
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
    // The days the date-time type encodes, any time of the last one included.
    static const TDateTime first = rtl::encodeDate(rtl::kMinYear, 1, 1);
    static const TDateTime pastLast = rtl::encodeDate(rtl::kMaxYear, 12, 31) + 1;
    // The isfinite test is needed because a NaN compares false with both limits and would pass
    // them.
    if (date.baseType() != rtl::varDate || date.isArray() || !std::isfinite(date.toDate()) ||
        date.toDate() < first || date.toDate() >= pastLast)
        return QStringLiteral("Fecha de proceso no valida...");
    const rtl::Variant& amount = in.at(lo + 4);
    if (amount.baseType() != rtl::varCurrency || amount.isArray())
        return QStringLiteral("Datos del proceso no válidos: el valor a desembolsar debe ser "
                              "de tipo moneda");
    if (amount.toCurrency() <= rtl::Currency())
        return QStringLiteral("El valor a desembolsar debe ser mayor que cero...");
    // Written only after every check has passed, so a refusal leaves out untouched.
    out.company = *company;
    out.run = *run;
    out.selection = selection.toString();
    // Drops the time of day: 45000.75 is stored as 45000.
    out.date = std::floor(date.toDate());
    out.amount = amount.toCurrency();
    return {};
}

QString dayText(const QString& day)
{
    // Cuts by position: "2024-03-05" gives "05", "03" and "2024", joined as "05/03/2024".
    return day.mid(8, 2) + u'/' + day.mid(5, 2) + u'/' + day.left(4);
}

bool standingMovementRefused(const QString& error)
{
    // Judged from the message text: the table's name must appear along with a word for uniqueness,
    // so a duplicate in another table does not match.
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

QString completedText(const Record& r)
{
    // Each arg() call fills the lowest-numbered markers left, so the calls must follow the order
    // %1 to %7.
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

QString loanFailure(const SelectedLoan& loan, const QString& reason)
{
    // The reason goes in with the last call, together with the employee, so a percent sign in a
    // database message is not taken for a marker.
    return QStringLiteral("Préstamo %1 del empleado %2: %3")
        .arg(loan.loan)
        .arg(employeeText(loan.employee), reason);
}

QString interruptedStep()
{
    return QStringLiteral("Proceso interrumpido");
}

QString standingText(const QString& shownDay)
{
    return QStringLiteral("el préstamo ya tiene un desembolso complementario vigente con fecha de "
                          "proceso %1")
        .arg(shownDay);
}

Decision decideLoan(const RunTerms& terms, const SelectedLoan& loan, const LoanState& state)
{
    Decision d;
    // The id must be positive so that the default 0 cannot match a standing value of 0. A loan
    // standing under a different id is not settled here but goes on to applyDisbursement with its
    // state.
    if (terms.id > 0 && state.standing == terms.id) {
        d.alreadyPaid = true;
        return d;
    }
    LoanOutcome o = applyDisbursement(state, terms.amount, terms.day, terms.shownDay);
    if (o.update)
        d.update = o.update;
    else
        d.failure = loanFailure(loan, o.reason);
    return d;
}

void runInBatches(size_t firstSize, std::span<const SelectedLoan> loans,
                  const std::function<bool(std::span<const SelectedLoan>, QString&)>& apply,
                  const std::function<void(const SelectedLoan&, const QString&)>& refused)
{
    // A batch commits whole; one the database refuses is redone loan by loan. Batches are sized
    // to take about kBatchTime, so that the registry row moves about every quarter second while
    // each commit (a sync of the log) is paid for by many loans.
    size_t size = firstSize;
    for (size_t at = 0; at < loans.size();) {
        const std::span<const SelectedLoan> batch = loans.subspan(at, std::min(size,
                                                                               loans.size() - at));
        // Advanced before the attempt, so a refused batch is redone loan by loan and then left
        // behind. An exception from apply ends the loop, with the earlier batches already
        // committed.
        at += batch.size();
        QString error;
        const auto started = std::chrono::steady_clock::now();
        // A false result must mean that nothing of the batch was kept, because its loans are all
        // submitted again below.
        if (apply(batch, error)) {
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // Only a full batch is used as a measure; a shorter last one says little about the
            // current size. With 1000 loans in 0.1 s the next size is 2000; in 0.8 s the formula
            // gives 250, but the lower bound holds it at 500. The 1e-3 floor avoids dividing by a
            // time near zero.
            if (batch.size() == size)
                size = std::clamp<size_t>(size_t(double(size) * kBatchTime / std::max(took, 1e-3)),
                                          size / 2, std::min(size * 2, kMaxBatch));
            continue;
        }
        for (const SelectedLoan& loan : batch) {
            // Cleared so that refused receives the message of this loan's own attempt, not that of
            // the batch or of the loan before.
            error.clear();
            if (!apply({&loan, 1}, error))
                refused(loan, error);
        }
    }
}

void logRefusedLoan(RunStore& store, Progress& progress, const SelectedLoan& loan,
                    const QString& reason)
{
    // The counts are raised in a copy that is stored along with the failure; if logFailure throws,
    // progress keeps its old values.
    Progress next = progress;
    ++next.processed;
    ++next.failed;
    next.employee = loan.employee;
    store.logFailure(loan, loanFailure(loan, reason), next);
    progress = next;
}

} // namespace appserver::process
