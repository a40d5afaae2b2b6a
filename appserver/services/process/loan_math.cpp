/*
 * Works out in memory what a disbursement does to one loan: either a Spanish reason for turning it
 * down or the loan's new figures. The checks run in a fixed order and the first to fail supplies
 * the reason, so a loan with several problems reports just one. Once they pass, the new capital
 * goes through the annuity formula and cent rounding, and a final range check decides whether the
 * figures are handed back.
 */
#include "appserver/services/process/loan_math.h"

#include <cmath>

namespace appserver::process {

double roundCents(double value)
{
    if (!std::isfinite(value))
        return value;
    const long double y = static_cast<long double>(value) * 100.0L;
    // A value that prints as an exact half (2.675 is stored as 2.67499...) rounds up, as it
    // does in the database's ROUND on the same figures.
    const long double slack = std::fabs(y) * 1e-13L;
    // Rounding works on the magnitude and the sign returns afterwards, so halves move away from
    // zero: 2.675 gives 2.68 and -2.675 gives -2.68.
    const long double r = std::floor(std::fabs(y) + 0.5L + slack);
    return static_cast<double>(std::copysign(r, y) / 100.0L);
}

double instalment(double capital, double n, double rate)
{
    // At rate zero the formula below would divide zero by zero.
    if (rate == 0.0)
        return roundCents(capital / n);
    // Capital 1200 over 12 instalments at 0.01 gives 106.62. The rate is a fraction per period,
    // and n must not be zero.
    return roundCents(capital * rate / (1.0 - std::pow(1.0 + rate, -n)));
}

LoanOutcome applyDisbursement(const LoanState& loan, double disbursement, const QString& processDay,
                              const QString& processDayText)
{
    LoanOutcome out;
    if (!loan.found) {
        out.reason = QStringLiteral("el préstamo ya no existe");
        return out;
    }
    if (!loan.active) {
        out.reason = QStringLiteral("el préstamo no está activo");
        return out;
    }
    if (loan.disbursed.isEmpty()) {
        out.reason = QStringLiteral("el préstamo no tiene fecha de desembolso");
        return out;
    }
    // Text comparison follows the calendar only while both days are year-first, as yyyy-MM-dd.
    if (processDay < loan.disbursed) {
        out.reason =
            QStringLiteral("la fecha de proceso %1 es anterior a la fecha de desembolso %2")
                .arg(processDayText, loan.disbursed.mid(8, 2) + u'/' + loan.disbursed.mid(5, 2) +
                                         u'/' + loan.disbursed.left(4));
        return out;
    }
    const double left = loan.instalments - loan.paid;
    // Written as a negation so that NaN is refused too.
    if (!(left > 0)) {
        out.reason = QStringLiteral("el préstamo no tiene cuotas pendientes");
        return out;
    }
    if (!std::isfinite(loan.rate) || loan.rate < 0) {
        out.reason = QStringLiteral("la tasa mensual del préstamo no es válida");
        return out;
    }
    // Negative means no standing disbursement; zero means one exists but has no number to quote.
    if (loan.standing >= 0) {
        out.reason = loan.standing > 0
                         ? QStringLiteral("el préstamo ya tiene un desembolso complementario "
                                          "vigente con fecha de proceso %1 (desembolso %2)")
                               .arg(processDayText)
                               .arg(loan.standing)
                         : QStringLiteral("el préstamo ya tiene un desembolso complementario "
                                          "vigente con fecha de proceso %1")
                               .arg(processDayText);
        return out;
    }
    LoanUpdate u;
    u.balanceBefore = loan.balance;
    u.amount = loan.amount + disbursement;
    u.balance = loan.balance + disbursement;
    u.capital = loan.capital + disbursement;
    // Spreads the increased capital over the instalments still unpaid.
    u.instalment = instalment(u.capital, left, loan.rate);
    // Past the currency type, the value could no longer be read back as money.
    for (double v : {u.amount, u.balance, u.capital, u.instalment}) {
        if (!std::isfinite(v) || std::fabs(v) > kCurrencyLimit) {
            out.reason = QStringLiteral("el valor a desembolsar llevaría los saldos del préstamo "
                                        "fuera del rango de la moneda");
            return out;
        }
    }
    out.update = u;
    return out;
}

} // namespace appserver::process
