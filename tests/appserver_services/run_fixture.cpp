/*
 * Writes the loans and employees that run tests need, drives the server through remote calls, and
 * judges from the tables what a run did. The usual path adds loans, keeps their balances, signs in
 * for a connection and run number, packs the inputs with dataIn and hands them to procesar.
 * Afterwards wholeOrUntouched or paidOnce compares the kept balances with BP_EMPRE and BP_MVDES,
 * so the balances must be read before the run starts. A refusal by the server comes back as a
 * result code from procesar and reversar, while signIn and progreso throw on it.
 */
#include "run_fixture.h"

#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "appserver/services/demo/demo_data.h"
#include "appserver/services/process/loan_math.h"
#include "host/data/sclientdataset.h"
#include "protocol/messages.h"
#include "rtl/datetime.h"
#include "services_fixture.h"
#include "tests/support/harness/signin.h"

namespace runtest {

namespace {

// Fixed ACT_HORA value, so adding the same loan twice writes the same row.
const QString kStamp = QStringLiteral("2024-01-02 08:00:00.000");

// Midnight is appended to the day, so "2024-01-15" becomes "2024-01-15 00:00:00.000". A nullptr
// gives an invalid QVariant, which Qt binds as NULL.
QVariant dateOrNull(const char* day)
{
    return day ? QVariant(QString::fromLatin1(day) + QStringLiteral(" 00:00:00.000")) : QVariant();
}

} // namespace

// Deletes before it inserts, so a test can reuse a loan number without inheriting movement rows
// that paidOnce would count as payments.
void addLoan(QSqlDatabase db, const TestLoan& l)
{
    svctest::exec(db, QStringLiteral("DELETE FROM BP_MVDES WHERE COD_EMPR = ? AND RMT_PRES = ?"),
                  {l.company, l.loan});
    svctest::exec(db, QStringLiteral("DELETE FROM BP_EMPRE WHERE COD_EMPR = ? AND RMT_PRES = ?"),
                  {l.company, l.loan});
    // VAL_CUOT is the literal 0 between the ten leading placeholders and the state, so the bound
    // list skips it. A changed column must be changed in the names, the placeholders and the list
    // alike, since binding goes by position.
    svctest::exec(db,
                  QStringLiteral("INSERT INTO BP_EMPRE (COD_EMPR, RMT_PRES, COD_EMPL, FEC_DESE, "
                                 "NUM_CUOT, CUO_PAGA, VAL_PRES, SAL_PRES, SAL_CAPI, TMV_DECI, "
                                 "VAL_CUOT, EST_PRES, ACT_USUA, ACT_HORA, ACT_ESTA) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, 'PRUEBA', ?, 'A')"),
                  {l.company, l.loan, l.employee, dateOrNull(l.disbursed), l.instalments, l.paid,
                   l.amount, l.balance, l.capital, l.rate, QString::fromLatin1(l.state), kStamp});
}

void addEmployee(QSqlDatabase db, int company, double code, const QString& names,
                 const QString& surnames)
{
    svctest::exec(db, QStringLiteral("DELETE FROM BI_EMPLE WHERE COD_EMPR = ? AND COD_EMPL = ?"),
                  {company, code});
    svctest::exec(db,
                  QStringLiteral("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, "
                                 "APE_EMPL) VALUES (?, ?, ?, ?)"),
                  {company, code, names, surnames});
}

// Writes one template loan through addLoan and lets the database copy it, which avoids a round
// trip per loan. Only the template's number is cleared first; the copies are plain inserts, so the
// numbers after it should be free.
void addBulkLoans(QSqlDatabase db, int first, int count, double employee)
{
    // Three of 24 instalments paid leaves 21, and the rate is 0.01. paidOnce recomputes the
    // instalment from those same two numbers, so change them together.
    addLoan(db, {first, employee, "2024-01-15", 24, 3, 1000000, 1000000, 1000000, 0.01});
    // The recursive n counts from 1 to count - 1 and is added to the loan number and both
    // balances. With first 5000 and count 3 the copies are 5001 and 5002, with balances 1,000,001
    // and 1,000,002, so a balance written to the wrong loan shows up. VAL_PRES stays at 1,000,000
    // in every copy.
    svctest::exec(db,
                  QStringLiteral(
                      "INSERT INTO BP_EMPRE (COD_EMPR, RMT_PRES, COD_EMPL, FEC_DESE, NUM_CUOT, "
                      "CUO_PAGA, VAL_PRES, SAL_PRES, SAL_CAPI, TMV_DECI, VAL_CUOT, EST_PRES, "
                      "ACT_USUA, ACT_HORA, ACT_ESTA) "
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                      "SELECT t.COD_EMPR, t.RMT_PRES + n.i, t.COD_EMPL, t.FEC_DESE, t.NUM_CUOT, "
                      "t.CUO_PAGA, t.VAL_PRES, t.SAL_PRES + n.i, t.SAL_CAPI + n.i, t.TMV_DECI, "
                      "t.VAL_CUOT, t.EST_PRES, t.ACT_USUA, t.ACT_HORA, t.ACT_ESTA "
                      "FROM n, BP_EMPRE t WHERE t.COD_EMPR = 1 AND t.RMT_PRES = ?"),
                  {count - 1, first});
}

QStringList logTexts(QSqlDatabase db, int run, int company)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ? "
                             "ORDER BY RMT_ERRO"));
    q.addBindValue(company);
    q.addBindValue(run);
    QStringList out;
    // A query that fails gives an empty list, just as a run without logged texts does.
    if (q.exec())
        while (q.next())
            out << q.value(0).toString();
    return out;
}

LoanRow readLoan(QSqlDatabase db, int loan, int company)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT VAL_PRES, SAL_PRES, SAL_CAPI, VAL_CUOT, FEC_PROC, ACT_USUA "
                             "FROM BP_EMPRE WHERE COD_EMPR = ? AND RMT_PRES = ?"));
    q.addBindValue(company);
    q.addBindValue(loan);
    // A failed query and a missing loan end in the same exception, so the returned row always
    // comes from the table.
    if (!q.exec() || !q.next())
        throw std::runtime_error("loan not found: " + std::to_string(loan));
    LoanRow r;
    r.amount = q.value(0).toDouble();
    r.balance = q.value(1).toDouble();
    r.capital = q.value(2).toDouble();
    r.instalment = q.value(3).toDouble();
    const QVariant fec = q.value(4);
    // The column may arrive as a QDateTime or as text, depending on the driver. Both end as
    // "2024-06-30": the first by formatting, the second by keeping the first ten characters. NULL
    // leaves processDate empty.
    if (!fec.isNull())
        r.processDate = fec.typeId() == QMetaType::QDateTime
                            ? fec.toDateTime().toString(QStringLiteral("yyyy-MM-dd"))
                            : fec.toString().left(10);
    r.user = q.value(5).toString().trimmed();
    return r;
}

// Sets the server's identity and computer name before the login, because the first use of
// appServer() needs to know where to go. Any login result other than 0 throws with the server's
// text, so a returned Signed holds a run number from a successful login.
Signed signIn(const QString& computerName, const QString& user, const QString& password,
              int company, bool bridge)
{
    Signed s;
    s.connection = std::make_unique<hostfw::SDCOMConnection>();
    auto& c = *s.connection;
    const auto& cls = bridge ? protocol::kBridgeServer : protocol::kClassicServer;
    c.setServerGUID(QLatin1String(cls.classId));
    c.setServerName(QLatin1String(cls.progId));
    if (bridge) {
        c.setComputerName(computerName);
        // The bridge is given its target through Set_Appserver before ProgramLogin is called on
        // the same connection. The computer name serves twice here: as the bridge's own host and
        // as the target behind it.
        rtl::Variant proto(QStringLiteral("NET")), target(computerName);
        c.appServer().call(QStringLiteral("Set_Appserver"), proto, target);
    } else {
        c.setComputerName(computerName);
    }
    rtl::Variant out;
    QString text;
    if (harness::programLogin(c,
                              harness::loginArray(user, password, company,
                                                  QStringLiteral("NBpDecom")),
                              out, text) != 0)
        throw std::runtime_error("ProgramLogin: " + text.toStdString());
    // The run number is the seventh element, counted from the array's low bound rather than from a
    // fixed index.
    s.run = out.at(out.arrayLowBound() + 6).toInt();
    return s;
}

// The order of the five elements is the contract with Procesar: company, run, selection, date,
// amount.
rtl::Variant dataIn(int company, int run, const QString& selection, TDateTime date,
                    rtl::Currency amount)
{
    return rtl::Variant::arrayOf({rtl::Variant(company), rtl::Variant(run), rtl::Variant(selection),
                                  rtl::Variant::fromDate(date), rtl::Variant(amount)});
}

// Returns the server's result code without throwing, so tests can check refusals as well as
// successes. Either output pointer may be null when the caller has no use for it.
int procesar(hostfw::SDCOMConnection& c, const rtl::Variant& in, rtl::Variant* output,
             QString* text)
{
    // The input is copied because it is const here, while the call is handed variables. out and
    // err are read back after it.
    rtl::Variant data = in;
    rtl::Variant out = rtl::Variant::createArray(0, -1);
    rtl::Variant err{QString()};
    const int r = c.appServer().call(QStringLiteral("Procesar"), data, out, err).toInt();
    if (output)
        *output = out;
    if (text)
        *text = err.toStringOrEmpty();
    return r;
}

// Starts with the same text as the base statement in the selection tests, which the selection
// parser demands. Both ends of the range are included.
QString loanRange(int first, int last)
{
    return QStringLiteral(
               "SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'\nAND RMT_PRES BETWEEN %1 AND %2")
        .arg(first)
        .arg(last);
}

TDateTime processDate()
{
    return rtl::encodeDate(2024, 6, 30);
}

// The thread keeps references to s and result, so both must outlive it, and result may be read
// only after the join. First 5000 with count 300 selects loans 5000 to 5299.
std::thread procesarAside(const Signed& s, int first, int count, rtl::Currency amount, int& result)
{
    return std::thread([&s, first, count, amount, &result] {
        result = procesar(*s.connection, dataIn(1, s.run, loanRange(first, first + count - 1),
                                                processDate(), amount));
    });
}

// Unlike procesar it throws on a non-zero result, so callers can use the returned array without
// checking a code.
rtl::Variant progreso(hostfw::SDCOMConnection& c, int company, int run)
{
    rtl::Variant q = rtl::Variant::arrayOf({rtl::Variant(company), rtl::Variant(run)});
    rtl::Variant out = rtl::Variant::createArray(0, -1);
    rtl::Variant err{QString()};
    const int r = c.appServer().call(QStringLiteral("Progreso"), q, out, err).toInt();
    if (r != 0)
        throw std::runtime_error("Progreso: " + err.toStringOrEmpty().toStdString());
    return out;
}

// The schema must exist before the seed, and the employee is written before the loans that carry
// its code. The caller owns the returned Database.
std::unique_ptr<appserver::Database> bulkRunDatabase(const QString& url, int first, int count,
                                                     double employee)
{
    auto database = std::make_unique<appserver::Database>(appserver::DatabaseUrl::parse(url));
    database->ensureSchema();
    QSqlDatabase db = database->threadConnection();
    appserver::demo::DemoOptions o;
    o.loans = 20;
    o.employees = 4;
    o.password = svctest::kPassword;
    appserver::demo::seedDemoData(db, database->kind(), o);
    addEmployee(db, 1, employee, QStringLiteral("ANA"), QStringLiteral("PRUEBA"));
    addBulkLoans(db, first, count, employee);
    return database;
}

// Loans that don't exist are absent from the map instead of showing as 0. The result taken before
// a run is the `before` argument of wholeOrUntouched and paidOnce.
std::map<int, double> balances(QSqlDatabase db, int first, int last)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT RMT_PRES, SAL_PRES FROM BP_EMPRE WHERE COD_EMPR = 1 "
                             "AND RMT_PRES BETWEEN ? AND ?"));
    q.addBindValue(first);
    q.addBindValue(last);
    if (!q.exec())
        throw std::runtime_error(q.lastError().text().toStdString());
    std::map<int, double> out;
    while (q.next())
        out[q.value(0).toInt()] = q.value(1).toDouble();
    return out;
}

// Sorts each loan of `before` by the movement rows that this one run left. With an old balance of
// 1,000,005 and an amount of 50,000, a whole loan has a single row from 1,000,005 to 1,050,005 and
// that new balance in BP_EMPRE. An empty `before` gives all zeros.
RunOutcome wholeOrUntouched(QSqlDatabase db, const std::map<int, double>& before, int run,
                            double amount)
{
    RunOutcome r;
    if (before.empty())
        return r;
    // The lowest and highest keys bound the query, so loans between them that aren't in `before`
    // may be read too; the loop below ignores them.
    const auto now = balances(db, before.begin()->first, before.rbegin()->first);
    std::map<int, std::vector<std::pair<double, double>>> moved;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT RMT_PRES, SAL_ANTE, SAL_NUEV FROM BP_MVDES WHERE RMT_IPRO = ?"));
    q.addBindValue(run);
    if (!q.exec())
        throw std::runtime_error(q.lastError().text().toStdString());
    while (q.next())
        moved[q.value(0).toInt()].emplace_back(q.value(1).toDouble(), q.value(2).toDouble());
    for (const auto& [loan, old] : before) {
        const auto m = moved.find(loan);
        // at() throws if a loan of `before` has gone from BP_EMPRE, so a vanished loan stops the
        // check instead of passing as untouched.
        const double balance = now.at(loan);
        if (m == moved.end()) {
            // Without a movement row the balance must be the old one; a balance that moved without
            // its row counts as half-applied. The 1e-6 tolerance absorbs floating-point noise.
            r.half += std::abs(balance - old) > 1e-6;
            continue;
        }
        const bool whole = m->second.size() == 1 && std::abs(balance - old - amount) < 1e-6 &&
                           std::abs(m->second[0].first - old) < 1e-6 &&
                           std::abs(m->second[0].second - balance) < 1e-6;
        r.applied += whole;
        r.half += !whole;
    }
    // Adds one for each loan outside `before`, however many rows the run wrote for it.
    for (const auto& [loan, rows] : moved)
        r.strays += before.count(loan) == 0;
    return r;
}

// Repeats only while the answer contains the text for a disbursement already running; success or
// any other refusal returns at once.
int procesarClaiming(hostfw::SDCOMConnection& c, const rtl::Variant& dataIn, rtl::Variant* output,
                     QString* text, std::chrono::seconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    QString t;
    for (;;) {
        const int r = procesar(c, dataIn, output, &t);
        // The deadline is tested after the call, so at least one attempt is made even with zero
        // patience, and the last attempt may end later than the deadline.
        if (r == 0 || !t.contains(QStringLiteral("ya está en ejecución")) ||
            std::chrono::steady_clock::now() > until) {
            if (text)
                *text = t;
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Judges the end state over all runs, not one run's rows as wholeOrUntouched does. Each loan of
// `before` still in BP_EMPRE adds to exactly one of the four counts; one that has gone adds to
// none, so compare their sum with the size of `before`.
PaidOnce paidOnce(QSqlDatabase db, const std::map<int, double>& before, double amount)
{
    PaidOnce r;
    if (before.empty())
        return r;
    const int first = before.begin()->first, last = before.rbegin()->first;
    // The movements and the loans in one view: a batch a killed server had sent whole may
    // still commit between two statements.
    const struct View {
        QSqlDatabase db;
        explicit View(QSqlDatabase d) : db(d)
        {
            // PostgreSQL's default level gives each statement its own snapshot, so REPEATABLE READ
            // is needed for both queries to see the same one. In SQLite a plain BEGIN is enough to
            // hold one view across the reads.
            QSqlQuery(db).exec(db.driverName() == QLatin1String("QPSQL")
                                   ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ")
                                   : QStringLiteral("BEGIN"));
        }
        // Ending the transaction in the destructor covers the throwing paths too. The queries are
        // declared after the view, so they are destroyed before this COMMIT.
        ~View() { QSqlQuery(db).exec(QStringLiteral("COMMIT")); }
    } view(db);
    std::map<int, std::vector<std::pair<double, double>>> moved;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Movements in a state other than 'V' are left out and so don't count as a payment.
    q.prepare(QStringLiteral("SELECT RMT_PRES, SAL_ANTE, SAL_NUEV FROM BP_MVDES WHERE COD_EMPR = 1 "
                             "AND RMT_PRES BETWEEN ? AND ? AND EST_MOVI = 'V'"));
    q.addBindValue(first);
    q.addBindValue(last);
    if (!q.exec())
        throw std::runtime_error(q.lastError().text().toStdString());
    while (q.next())
        moved[q.value(0).toInt()].emplace_back(q.value(1).toDouble(), q.value(2).toDouble());
    QSqlQuery l(db);
    l.setForwardOnly(true);
    l.prepare(QStringLiteral("SELECT RMT_PRES, SAL_PRES, SAL_CAPI, VAL_CUOT FROM BP_EMPRE "
                             "WHERE COD_EMPR = 1 AND RMT_PRES BETWEEN ? AND ?"));
    l.addBindValue(first);
    l.addBindValue(last);
    if (!l.exec())
        throw std::runtime_error(l.lastError().text().toStdString());
    while (l.next()) {
        const int loan = l.value(0).toInt();
        const auto old = before.find(loan);
        if (old == before.end())
            continue;
        const double balance = l.value(1).toDouble();
        const auto m = moved.find(loan);
        if (m == moved.end()) {
            std::abs(balance - old->second) < 1e-6 ? ++r.never : ++r.wrong;
            continue;
        }
        // Two or more standing rows count as paid more than once, whatever the balance says.
        if (m->second.size() > 1) {
            ++r.more;
            continue;
        }
        const double capital = l.value(2).toDouble();
        // The instalment is recomputed from the capital now stored, with the 21 instalments and
        // 0.01 rate of the addBulkLoans template. Loans with other terms would land in wrong.
        const bool whole = std::abs(balance - old->second - amount) < 1e-6 &&
                           std::abs(m->second[0].first - old->second) < 1e-6 &&
                           std::abs(m->second[0].second - balance) < 1e-6 &&
                           std::abs(l.value(3).toDouble() -
                                    appserver::process::instalment(capital, 21, 0.01)) < 1e-6;
        whole ? ++r.once : ++r.wrong;
    }
    return r;
}

int disbursementsIn(QSqlDatabase db, char state)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM BP_DESEM WHERE EST_DESE = ?"));
    // The state is bound as one-character text; a bare char would reach QVariant as a number.
    q.addBindValue(QString(QChar::fromLatin1(state)));
    if (!q.exec() || !q.next())
        throw std::runtime_error(q.lastError().text().toStdString());
    return q.value(0).toInt();
}

} // namespace runtest

namespace runtest {

// Passes three elements in the order company, run, disbursement, and like procesar returns the
// code without throwing.
int reversar(hostfw::SDCOMConnection& c, int company, int run, int disbursement,
             rtl::Variant* output, QString* text)
{
    rtl::Variant data = rtl::Variant::arrayOf({rtl::Variant(company), rtl::Variant(run),
                                               rtl::Variant(disbursement)});
    rtl::Variant out = rtl::Variant::createArray(0, -1);
    rtl::Variant err{QString()};
    const int r = c.appServer().call(QStringLiteral("Reversar"), data, out, err).toInt();
    if (output)
        *output = out;
    if (text)
        *text = err.toStringOrEmpty();
    return r;
}

// Retries like procesarClaiming, but on the shorter text "en ejecución", which also matches
// wordings without "ya está".
int reversarClaiming(hostfw::SDCOMConnection& c, int company, int run, int disbursement,
                     rtl::Variant* output, QString* text, std::chrono::seconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    QString t;
    for (;;) {
        const int r = reversar(c, company, run, disbursement, output, &t);
        if (r == 0 || !t.contains(QStringLiteral("en ejecución")) ||
            std::chrono::steady_clock::now() > until) {
            if (text)
                *text = t;
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Two snapshots compare equal when the same tables hold the same rows, in whatever order they were
// read; the multiset still tells one copy of a row from two.
Snapshot snapshot(QSqlDatabase db, const std::map<QString, QString>& except)
{
    Snapshot out;
    for (const QString& table : db.tables()) {
        const QString upper = table.toUpper();
        if (upper.startsWith(QLatin1String("SQLITE_")))
            continue;
        // Table names are looked up in upper case, so the keys of `except` must be upper case as
        // well. The condition goes into the SQL text as it stands.
        const auto e = except.find(upper);
        if (e != except.end() && e->second == QLatin1String("-"))
            continue;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT * FROM ") + table +
                    (e != except.end() ? QStringLiteral(" WHERE ") + e->second : QString())))
            throw std::runtime_error(q.lastError().text().toStdString());
        // Creates the entry before reading rows, so an empty table is still listed and differs
        // from one left out.
        auto& rows = out[upper];
        while (q.next()) {
            const QSqlRecord r = q.record();
            QStringList values;
            for (int i = 0; i < r.count(); ++i) {
                const QString name = r.fieldName(i).toUpper();
                if (name == QLatin1String("ACT_USUA") || name == QLatin1String("ACT_HORA") ||
                    name == QLatin1String("ACT_ESTA"))
                    continue;
                const QVariant v = r.value(i);
                // Seventeen significant digits are enough to tell any two doubles apart, so even a
                // last-bit change in an amount shows.
                values << name + u'=' +
                              (v.isNull() ? QStringLiteral("NULL")
                               : v.typeId() == QMetaType::Double
                                   ? QString::number(v.toDouble(), 'g', 17)
                                   : v.toString());
            }
            rows.insert(values.join(u'|'));
        }
    }
    return out;
}

// The parameters have to be in place before open(), which fetches the rows. A null field becomes
// an invalid QVariant.
std::vector<std::map<QString, QVariant>> preview(hostfw::SDCOMConnection& c, int company,
                                                 const QString& selection, TDateTime date,
                                                 rtl::Currency amount)
{
    SClientDataSet rows;
    rows.setRemoteServer(&c);
    rows.setProviderName(QStringLiteral("DtsPBpPrevia"));
    rows.params()
        .createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"))
        .setAsSmallInt(qint16(company));
    rows.params().createParam(ftString, QStringLiteral("PST_TXT_SELE")).setAsString(selection);
    rows.params().createParam(ftDateTime, QStringLiteral("PDT_FEC_PROC")).setAsDateTime(date);
    rows.params().createParam(ftCurrency, QStringLiteral("PCU_VAL_DESE")).setAsCurrency(amount);
    rows.open();
    std::vector<std::map<QString, QVariant>> out;
    for (rows.first(); !rows.eof(); rows.next()) {
        std::map<QString, QVariant> row;
        for (const char* name :
             {"RMT_PRES", "COD_EMPL", "NOM_EMPL", "VAL_PRES", "SAL_PRES", "SAL_CAPI", "VAL_CUOT",
              "VAL_PRNU", "SAL_PRNU", "SAL_CANU", "VAL_CUNU", "EST_PREV", "TXT_MOTI"}) {
            auto* f = rows.fieldByName(QString::fromLatin1(name));
            row[QString::fromLatin1(name)] = f->isNull() ? QVariant()
                                                         : (f->dataType() == ftString
                                                                ? QVariant(f->asString().trimmed())
                                                                : QVariant(f->asFloat()));
        }
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace runtest
