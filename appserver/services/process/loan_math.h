#pragma once

#include <optional>

#include <QString>

// The arithmetic and the checks of one loan in a disbursement run, apart from any database.
namespace appserver::process {

// A loan row as the run reads it inside the loan's transaction.
struct LoanState {
    bool found = false;     // the row still exists
    bool active = false;    // EST_PRES = 'A'
    QString disbursed;      // FEC_DESE as "yyyy-MM-dd", empty when Null
    double instalments = 0; // NUM_CUOT
    double paid = 0;        // CUO_PAGA
    double amount = 0;      // VAL_PRES
    double balance = 0;     // SAL_PRES
    double capital = 0;     // SAL_CAPI
    double rate = 0;        // TMV_DECI, monthly, as a fraction (0.01 = 1 %)
    // The disbursement of a standing movement of the loan on the process date: -1 none, 0 one
    // recorded before disbursements had ids.
    int standing = -1;
};

// What the run writes for a loan that passed the checks.
struct LoanUpdate {
    double amount;     // new VAL_PRES
    double balance;    // new SAL_PRES
    double capital;    // new SAL_CAPI
    double instalment; // new VAL_CUOT
    double balanceBefore;
};

// Rounded half away from zero to cents, as a decimal value would round (123.455 gives 123.46).
double roundCents(double value);

// The annuity of capital over n instalments at the monthly rate (straight division at rate 0),
// rounded to cents.
double instalment(double capital, double n, double rate);

// The new values of the loan, or the Spanish reason why it cannot take the disbursement
// (processDay "yyyy-MM-dd", processDayText as shown to the user).
struct LoanOutcome {
    std::optional<LoanUpdate> update;
    QString reason;
};
// The largest amount the currency type holds (922,337,203,685,477.5807).
inline constexpr double kCurrencyLimit = 922337203685477.5807;

LoanOutcome applyDisbursement(const LoanState& loan, double disbursement, const QString& processDay,
                              const QString& processDayText);

} // namespace appserver::process
