#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "appserver/core/database.h"
#include "host/remote/sdcomconnection.h"
#include "rtl/currency.h"
#include "rtl/variant.h"

// Loans, employees and calls of the disbursement run for the tests against the real server.
namespace runtest {

// A loan written by the test (company 1 unless stated), with what the run reads of it.
struct TestLoan {
    int loan;
    double employee;
    const char* disbursed; // FEC_DESE "yyyy-MM-dd", nullptr = Null
    int instalments;       // NUM_CUOT
    double paid;           // CUO_PAGA
    double amount;         // VAL_PRES
    double balance;        // SAL_PRES
    double capital;        // SAL_CAPI
    double rate;           // TMV_DECI
    const char* state = "A";
    int company = 1;
};

// Writes the loan anew (its movement rows go first).
void addLoan(QSqlDatabase db, const TestLoan& loan);
void addEmployee(QSqlDatabase db, int company, double code, const QString& names,
                 const QString& surnames);
// count loans first, first + 1, ... of employee in company 1, copies of a template loan
// (24 instalments, 3 paid, rate 1 %, balance 1,000,000 + number), in one statement.
void addBulkLoans(QSqlDatabase db, int first, int count, double employee);

struct LoanRow {
    double amount = 0, balance = 0, capital = 0, instalment = 0;
    QString processDate; // FEC_PROC "yyyy-MM-dd", empty when Null
    QString user;        // ACT_USUA trimmed
};
LoanRow readLoan(QSqlDatabase db, int loan, int company = 1);
// The error log's texts of a run, in the order they were written.
QStringList logTexts(QSqlDatabase db, int run, int company = 1);

// A signed-in connection and the run number its ProgramLogin handed out.
struct Signed {
    std::unique_ptr<hostfw::SDCOMConnection> connection;
    int run = 0;
};
Signed signIn(const QString& computerName, const QString& user, const QString& password,
              int company = 1, bool bridge = false);

// Procesar(DataIn, output, errorText) with the five elements of DataIn as given.
int procesar(hostfw::SDCOMConnection& c, const rtl::Variant& dataIn, rtl::Variant* output = nullptr,
             QString* text = nullptr);
rtl::Variant dataIn(int company, int run, const QString& selection, TDateTime date,
                    rtl::Currency amount);
// "SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'" and the loans first to last.
QString loanRange(int first, int last);
// The process date the run tests pay on: 30/06/2024.
TDateTime processDate();
// Procesar of the loans first to first + count - 1 in company 1 on a thread of its own; result
// gets the answer once the thread is joined.
std::thread procesarAside(const Signed& s, int first, int count, rtl::Currency amount, int& result);

// Progreso([company, run], output, errorText): the output array (result must be 0).
rtl::Variant progreso(hostfw::SDCOMConnection& c, int company, int run);

// A database for a long run at `url` (a SQLite file or postgres://...): the demo seed (password
// svctest::kPassword), the employee and `count` loans of it from `first`.
std::unique_ptr<appserver::Database> bulkRunDatabase(const QString& url, int first, int count,
                                                     double employee);

// SAL_PRES of the loans first to last of company 1, by loan.
std::map<int, double> balances(QSqlDatabase db, int first, int last);

// How a run that was cut short left the loans it selected, against their balances before it.
// Whole: one movement row of the run from the old balance to the new one, the balance up by
// `amount`. Untouched: no movement row, the old balance. Anything else is half-applied.
struct RunOutcome {
    int applied = 0; // whole loans
    int half = 0;    // half-applied loans
    int strays = 0;  // movement rows of the run for loans outside `before`
};
RunOutcome wholeOrUntouched(QSqlDatabase db, const std::map<int, double>& before, int run,
                            double amount);

// Procesar again while the answer is that the disbursement is still running (the lease of a
// run whose server died has not lapsed yet), for at most `patience`.
int procesarClaiming(hostfw::SDCOMConnection& c, const rtl::Variant& dataIn,
                     rtl::Variant* output = nullptr, QString* text = nullptr,
                     std::chrono::seconds patience = std::chrono::seconds(60));

// How the bulk loans (addBulkLoans) of `before` stand after every run of one disbursement of
// `amount` on them: paid once (one standing movement from the old balance to the new, the
// balance up by the amount, the instalment recomputed over the 21 instalments left), never
// (no movement, balance untouched), more than once, or in any other state (wrong).
struct PaidOnce {
    int once = 0, never = 0, more = 0, wrong = 0;
};
PaidOnce paidOnce(QSqlDatabase db, const std::map<int, double>& before, double amount);

// Reversar([company, run, disbursement], output, errorText); again while another run of it is
// still in its lease, for at most `patience`.
int reversar(hostfw::SDCOMConnection& c, int company, int run, int disbursement,
             rtl::Variant* output = nullptr, QString* text = nullptr);
int reversarClaiming(hostfw::SDCOMConnection& c, int company, int run, int disbursement,
                     rtl::Variant* output = nullptr, QString* text = nullptr,
                     std::chrono::seconds patience = std::chrono::seconds(60));

// The rows of every table, each row as its values joined (the audit columns ACT_USUA,
// ACT_HORA and ACT_ESTA left out), by table; `except` holds a WHERE condition per table that
// keeps a table's rows in (or "-" to leave the table out).
using Snapshot = std::map<QString, std::multiset<QString>>;
Snapshot snapshot(QSqlDatabase db, const std::map<QString, QString>& except = {});

// The preview of DataIn's inputs (provider DtsPBpPrevia), each row by field name.
std::vector<std::map<QString, QVariant>> preview(hostfw::SDCOMConnection& c, int company,
                                                 const QString& selection, TDateTime date,
                                                 rtl::Currency amount);

// Rows of the disbursement records in a state ('P' running, 'I', ...).
int disbursementsIn(QSqlDatabase db, char state);

} // namespace runtest
