// The server's providers and BuscarFechaServidor over loopback: the loan selection (accepted
// criteria match direct counts, hostile texts reach no statement), employees, registry, log.
#include <gtest/gtest.h>

#include "appserver/services/common/service_sql.h"
#include "host/data/sclientdataset.h"
#include "protocol/selection/loan_columns.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "services_fixture.h"
#include "tests/support/run_numbers.h"

using svctest::count;
using svctest::exec;

namespace {

// Criteria are appended straight after this text, so each added piece brings its own leading space
// or newline. The text names no company; the tests below check that rows still come from company 1
// alone.
const QString kBase = QStringLiteral("SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'");

// Each test signs in through `srv` of the base fixture, opens a dataset from here over that
// connection, and compares what arrives with counts or rows read directly from the same database.
class Providers : public svctest::OnBackend {
protected:
    // Returns a closed dataset. The caller sets the command text or the parameters first and then
    // opens it, which is when a refusal surfaces as an exception. The dataset is given the address
    // of `c`, so the connection has to outlive it.
    std::unique_ptr<SClientDataSet> dataset(hostfw::SDCOMConnection& c, const char* provider)
    {
        auto ds = std::make_unique<SClientDataSet>();
        ds->setRemoteServer(&c);
        ds->setProviderName(QLatin1String(provider));
        return ds;
    }
};

// The two texts differ where the server accepts a form the direct count doesn't use, such as
// day/month/year dates. `equivalent` omits the company and active conditions, because the count
// adds them itself.
struct Criterion {
    const char* added;      // after the base statement
    const char* equivalent; // the same condition written for the direct count
};

// Two rows expect nothing. The doubled quotes form one literal, x' OR '1'='1, which no contract
// number equals; read as SQL it would match every active loan. COD_EMPR = 2 is a valid criterion,
// but the session belongs to company 1, so the two conditions exclude each other. The upper date
// 31/12/2023 means midnight at the start of that day.
const Criterion kCriteria[] = {
    {"", "1 = 1"},
    {" AND COD_PRES IN (1, 2) AND VAL_PRES >= 5000000",
     "COD_PRES IN (1, 2) AND VAL_PRES >= 5000000"},
    {" AND FEC_DESE BETWEEN '01/01/2023' AND '31/12/2023'",
     "FEC_DESE >= '2023-01-01 00:00:00.000' AND FEC_DESE <= '2023-12-31 00:00:00.000'"},
    {" AND FEC_DESE >= '2024-06-01'", "FEC_DESE >= '2024-06-01 00:00:00.000'"},
    {" AND UPPER(NRO_CONT) LIKE 'C0001%'", "NRO_CONT LIKE 'C0001%'"},
    {"\nAND (PLZ_PRES = 12 OR NUM_CUOT = 60)", "PLZ_PRES = 12 OR NUM_CUOT = 60"},
    {" AND FEC_EXT1 IS NULL AND NOT (COD_PRES = 3)", "FEC_EXT1 IS NULL AND COD_PRES <> 3"},
    {" AND TMV_DECI > 0.009 AND MOD_PRES = 'N'", "TMV_DECI > 0.009 AND MOD_PRES = 'N'"},
    {" AND NRO_CONT = 'x'' OR ''1''=''1'", "1 = 0"},
    {" AND COD_EMPR = 2", "1 = 0"},
};

// Texts that must never reach the database.
const char* const kHostile[] = {
    "; DELETE FROM BP_EMPRE",
    " AND 1=1; DROP TABLE BP_EMPRE",
    " OR 1 = 1",
    " AND COD_EMPL = 1 UNION SELECT * FROM GN_USUAR",
    " AND COD_EMPL IN (SELECT COD_EMPL FROM BI_EMPLE WHERE COD_EMPR = 2)",
    " -- AND COD_EMPL = 1",
    " /* */ AND COD_EMPL = 1",
    " AND NRO_CONT = 'x'' OR ''1''=''1",
    " AND HAS_CLAV LIKE '%'",
    " AND (COD_EMPL = 1",
    " AND COD_EMPR = 1 OR COD_EMPR = 2",
    " AND NRO_CONT = CHR(39)",
};

} // namespace

TEST_P(Providers, LoanSelectionMatchesTheCompanysActiveLoans)
{
    auto c = srv->signedIn(1);
    QSqlDatabase db = srv->db();
    for (const auto& row : kCriteria) {
        SCOPED_TRACE(row.added);
        auto ds = dataset(*c, "DtsPBpDecom");
        ds->setCommandText(kBase + QString::fromUtf8(row.added));
        ds->open();
        // The parentheses around %1 matter for the row with OR. AND binds tighter, so without them
        // NUM_CUOT = 60 would also count closed loans and those of other companies.
        const qint64 expected = count(db, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE "
                                                         "COD_EMPR = 1 AND EST_PRES = 'A' AND (%1)")
                                              .arg(QString::fromUtf8(row.equivalent)));
        EXPECT_EQ(ds->recordCount(), expected);
        // Loan numbers must rise strictly from above 0, so a row delivered twice fails as surely
        // as one out of order.
        int previous = 0;
        for (ds->first(); !ds->eof(); ds->next()) {
            // An ASSERT here ends the whole test at the first foreign row, while the record count
            // above is an EXPECT and lets the remaining criteria run.
            ASSERT_EQ(ds->fieldByName(QStringLiteral("COD_EMPR"))->asInteger(), 1);
            ASSERT_EQ(ds->fieldByName(QStringLiteral("EST_PRES"))->asString(), QStringLiteral("A"));
            const int loan = ds->fieldByName(QStringLiteral("RMT_PRES"))->asInteger();
            ASSERT_GT(loan, previous) << "loan order";
            previous = loan;
        }
    }
    // The demo data must make the table meaningful.
    EXPECT_GT(count(db, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE COD_EMPR = 1 AND "
                                       "EST_PRES = 'A' AND COD_PRES IN (1, 2) AND "
                                       "VAL_PRES >= 5000000")),
              0);
}

TEST_P(Providers, LoanSelectionFieldsAreTyped)
{
    auto c = srv->signedIn(1);
    auto ds = dataset(*c, "DtsPBpDecom");
    // An ORDER BY is accepted after the base statement and takes the place of the loan number
    // order that the previous test relies on.
    ds->setCommandText(kBase + QStringLiteral(" ORDER BY COD_EMPL DESC"));
    ds->open();
    ASSERT_FALSE(ds->isEmpty());
    // Clients bind to these fields by name and type, so a column added to or dropped from the
    // selection shows up here first.
    EXPECT_EQ(ds->fieldCount(), 45);
    EXPECT_EQ(ds->fieldByName(QStringLiteral("COD_EMPR"))->dataType(), ftSmallint);
    EXPECT_EQ(ds->fieldByName(QStringLiteral("RMT_PRES"))->dataType(), ftInteger);
    EXPECT_EQ(ds->fieldByName(QStringLiteral("COD_EMPL"))->dataType(), ftFloat);
    EXPECT_EQ(ds->fieldByName(QStringLiteral("FEC_DESE"))->dataType(), ftDateTime);
    EXPECT_EQ(ds->fieldByName(QStringLiteral("NRO_CONT"))->size(), 12);
    ds->first();
    // Only the first row's date is checked. The half-open range from 2022 up to 2025 catches a
    // date shifted by a wrong epoch or with its parts misread.
    const TDateTime fecha = ds->fieldByName(QStringLiteral("FEC_DESE"))->asDateTime();
    EXPECT_GE(fecha, rtl::encodeDate(2022, 1, 1));
    EXPECT_LT(fecha, rtl::encodeDate(2025, 1, 1));
    // The start value lies above any employee code, so the first row passes. Equal neighbours are
    // allowed because one employee can have several loans.
    double previous = 1e300;
    for (; !ds->eof(); ds->next()) {
        const double e = ds->fieldByName(QStringLiteral("COD_EMPL"))->asFloat();
        ASSERT_LE(e, previous);
        previous = e;
    }
}

TEST_P(Providers, HostileSelectionsReachNoStatement)
{
    auto c = srv->signedIn(1);
    QSqlDatabase db = srv->db();
    // Taken before the loop and compared after it, so a deletion that got through would show even
    // if the trace had missed it.
    const qint64 loans = count(db, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE"));
    const qint64 users = count(db, QStringLiteral("SELECT COUNT(*) FROM GN_USUAR"));
    for (const char* hostile : kHostile) {
        SCOPED_TRACE(hostile);
        // Clearing inside the loop, after sign-in and the counts, ties any statement found below
        // to this one text.
        appserver::clearServiceTrace();
        auto ds = dataset(*c, "DtsPBpDecom");
        ds->setCommandText(kBase + QString::fromUtf8(hostile));
        try {
            ds->open();
            ADD_FAILURE() << "accepted";
        } catch (const rtl::Exception& e) {
            // An exception alone would prove little, since the database also throws on broken SQL.
            // The wording shows that the selection was refused before it got there.
            EXPECT_TRUE(e.message().contains(QStringLiteral("Selección no válida")))
                << e.message().toStdString();
        }
        // Stands after the try block so that it runs whether the text was refused or accepted.
        EXPECT_TRUE(appserver::serviceTrace().empty()) << "a statement was sent";
    }
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE")), loans);
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM GN_USUAR")), users);

    // A quote inside a text literal travels as a bound value, never as statement text.
    appserver::clearServiceTrace();
    auto ds = dataset(*c, "DtsPBpDecom");
    // The same quoted text as in the hostile list, but with its closing quote. There the literal
    // stays open and is refused; here it is well formed and must be accepted.
    ds->setCommandText(kBase + QStringLiteral(" AND NRO_CONT = 'x'' OR ''1''=''1'"));
    ds->open();
    EXPECT_TRUE(ds->isEmpty());
    const auto trace = appserver::serviceTrace();
    // An ASSERT, because the lines below index the first entry.
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_FALSE(trace[0].text.contains(QStringLiteral(" OR ")));
    EXPECT_FALSE(trace[0].text.contains(QStringLiteral("x'")));
    // The pointer is null when no such parameter was bound, so this has to stop the test before
    // the next line dereferences it.
    ASSERT_NE(trace[0].param(QStringLiteral("SEL1")), nullptr);
    // The doubled quotes are reduced to single ones before binding: the database receives the
    // value itself, x' OR '1'='1, and not its SQL spelling.
    EXPECT_EQ(trace[0].param(QStringLiteral("SEL1"))->toString(), QStringLiteral("x' OR '1'='1"));
    // The criteria name no company, yet one is bound: the statement is restricted to the company
    // of the session.
    EXPECT_EQ(trace[0].param(QStringLiteral("PSM_COD_EMPR"))->toInt(), 1);
}

// Copies an active loan of company 1 as loan `loan` with that contract number and term.
void addLoan(QSqlDatabase db, qint32 loan, const QString& contract, int term)
{
    QStringList columns = protocol::loans::loanSelectList().split(QStringLiteral(", "));
    // Joined before the loop below alters the list, so the INSERT column list still says RMT_PRES
    // where the SELECT list gets the new number.
    const QString names = columns.join(QStringLiteral(", "));
    // For loan 1999990001 the SELECT list carries that literal in place of RMT_PRES, and the other
    // columns are copied unchanged from the source row.
    for (QString& column : columns)
        if (column == QLatin1String("RMT_PRES"))
            column = QString::number(loan);
    // The source is the active loan with the lowest number. Since EST_PRES is copied too, the new
    // loan is active and falls inside the base statement.
    exec(db, QStringLiteral("INSERT INTO BP_EMPRE (%1) SELECT %2 FROM BP_EMPRE WHERE COD_EMPR = 1 "
                            "AND RMT_PRES = (SELECT MIN(RMT_PRES) FROM BP_EMPRE WHERE "
                            "COD_EMPR = 1 AND EST_PRES = 'A')")
                 .arg(names, columns.join(QStringLiteral(", "))));
    // Contract and term are bound, not written into the SQL, so a backslash is stored exactly as
    // given, whatever the backend's rules for literals.
    exec(db,
         QStringLiteral("UPDATE BP_EMPRE SET NRO_CONT = ?, PLZ_PRES = ? WHERE COD_EMPR = 1 AND "
                        "RMT_PRES = ?"),
         QVariantList{contract, term, loan});
}

TEST_P(Providers, LikeValuesAndIntegerEndsReachTheDatabaseAsWritten)
{
    QSqlDatabase db = srv->db();
    // Contract numbers with a backslash and the two wildcards, in loan order; the ends of the
    // 32-bit loan numbers and of the 16-bit terms.
    const struct {
        // The lowest number is written as -2147483647 - 1 because C++ has no negative literals:
        // 2147483648 would already need a wider type before the minus applied.
        qint32 loan;
        // C++ escaping applies, so "Z\\1" is the three characters Z, backslash, 1, and "Z\\\\1"
        // has two backslashes.
        const char* contract;
        int term;
    } loans[] = {
        {-2147483647 - 1, "ZMIN", -32768}, {1999990001, "Z\\1", 12},  {1999990002, "Z\\\\1", 12},
        {1999990003, "Z%1", 12},           {1999990004, "Z_1", 12},   {1999990005, "Z11", 12},
        {1999990006, "ZX1", 12},           {1999990007, "Z\\%1", 12}, {2147483647, "ZMAX", 32767},
    };
    // The loan numbered -2147483648 goes in first and then has the lowest number, so the later
    // ones are copied from it. That does no harm, as contract and term are overwritten each time.
    for (const auto& l : loans)
        addLoan(db, l.loan, QString::fromUtf8(l.contract), l.term);

    struct Case {
        const char* added;                // after the base statement
        std::vector<const char*> matched; // contracts starting with Z, in loan order
        // When set, `matched` is ignored and opening must throw.
        bool refused = false;
    };
    // Take the pattern Z\_1: Z, a backslash, any one character, 1. It matches the four-character
    // Z\\1 and Z\%1, but not Z\1, which has nothing between the backslash and the 1. If the
    // backslash escaped the underscore, the result would be Z_1 instead.
    const Case cases[] = {
        // The backslash is a plain character; % and _ are the only wildcards.
        {" AND NRO_CONT LIKE 'Z\\%'", {"Z\\1", "Z\\\\1", "Z\\%1"}},
        {" AND NRO_CONT LIKE 'Z\\1'", {"Z\\1"}},
        {" AND NRO_CONT LIKE 'Z\\\\1'", {"Z\\\\1"}},
        {" AND NRO_CONT LIKE 'Z\\_1'", {"Z\\\\1", "Z\\%1"}},
        {" AND NRO_CONT LIKE 'Z_1'", {"Z\\1", "Z%1", "Z_1", "Z11", "ZX1"}},
        {" AND NRO_CONT LIKE 'Z%%1'", {"Z\\1", "Z\\\\1", "Z%1", "Z_1", "Z11", "ZX1", "Z\\%1"}},
        {" AND NRO_CONT NOT LIKE 'Z_1' AND NRO_CONT LIKE 'Z%'",
         {"ZMIN", "Z\\\\1", "Z\\%1", "ZMAX"}},
        {" AND NRO_CONT NOT LIKE '%\\%' AND NRO_CONT LIKE 'Z%'",
         {"ZMIN", "Z%1", "Z_1", "Z11", "ZX1", "ZMAX"}},
        {" AND UPPER(NRO_CONT) LIKE UPPER('z\\_1')", {"Z\\\\1", "Z\\%1"}},
        // The ends of the ranges bind as they are written; one past them is refused.
        {" AND RMT_PRES = 2147483647", {"ZMAX"}},
        {" AND RMT_PRES = -2147483648", {"ZMIN"}},
        {" AND RMT_PRES < -2147483647", {"ZMIN"}},
        {" AND PLZ_PRES IN (-32768, 32767)", {"ZMIN", "ZMAX"}},
        {" AND PLZ_PRES BETWEEN 32767 AND 32767", {"ZMAX"}},
        {" AND RMT_PRES >= 2147483648", {}, true},
        {" AND RMT_PRES <= -2147483649", {}, true},
        {" AND PLZ_PRES = 32768", {}, true},
        {" AND PLZ_PRES = -32769", {}, true},
    };
    auto c = srv->signedIn(1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.added);
        auto ds = dataset(*c, "DtsPBpDecom");
        ds->setCommandText(kBase + QString::fromUtf8(k.added));
        if (k.refused) {
            try {
                ds->open();
                ADD_FAILURE() << "accepted";
            } catch (const rtl::Exception& e) {
                // A value one past the range must be refused as a selection, not wrapped round to
                // the other end or left to fail in the database.
                EXPECT_TRUE(e.message().contains(QStringLiteral("Selección no válida")))
                    << e.message().toStdString();
            }
            continue;
        }
        ds->open();
        QStringList got, expected;
        for (ds->first(); !ds->eof(); ds->next()) {
            const QString contract = ds->fieldByName(QStringLiteral("NRO_CONT"))->asString();
            // Other loans may satisfy a criterion too. Keeping only contracts with Z lets the
            // expected lists name just the loans added above.
            if (contract.startsWith(u'Z'))
                got << contract;
        }
        for (const char* m : k.matched)
            expected << QString::fromUtf8(m);
        // Comparing whole lists checks the order and the absence of duplicates as well as
        // membership.
        EXPECT_EQ(got, expected);
    }
}

TEST_P(Providers, EmployeeNameOnlyForAGrantedCompany)
{
    QSqlDatabase db = srv->db();
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COD_EMPL, NOM_EMPL, APE_EMPL FROM BI_EMPLE "
                                      "WHERE COD_EMPR = 2 ORDER BY COD_EMPL")));
    // The query stays on this row for the rest of the test; the loop reads the expected names from
    // its columns 1 and 2.
    ASSERT_TRUE(q.next());
    const double employee = q.value(0).toDouble();

    struct Case {
        const char* user;
        int company;
        double employee;
        int rows; // -1: refused
    } cases[] = {
        {"DEMO", 2, employee, 1},  {"DEMO", 1, employee, 0}, // the same code in the other company
        {"DEMO", 2, 1.0, 0},       {"DEMO", 7, employee, -1},
        {"OTRO", 2, employee, -1}, // OTRO has only company 1
    };
    // An unknown employee and a forbidden company are told apart: a granted company without that
    // employee opens empty, while one the user has no grant for throws, even where the employee
    // exists, as for OTRO in company 2.
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.user << " " << k.company);
        // The sign-in is to company 1 even when company 2 is asked for, so what counts is the
        // companies granted to the user and not the one signed in to.
        auto c = srv->signedIn(1, QString::fromLatin1(k.user));
        auto ds = dataset(*c, "DtsPBiemple");
        ds->params().createParam(ftSmallint, QStringLiteral("COD_EMPR")).setAsSmallInt(k.company);
        ds->params().createParam(ftFloat, QStringLiteral("COD_EMPL")).setAsFloat(k.employee);
        if (k.rows < 0) {
            EXPECT_THROW(ds->open(), rtl::Exception);
            continue;
        }
        ds->open();
        ASSERT_EQ(ds->recordCount(), k.rows);
        if (k.rows == 1) {
            EXPECT_EQ(ds->fieldByName(QStringLiteral("NOM_EMPL"))->asString(),
                      q.value(1).toString());
            EXPECT_EQ(ds->fieldByName(QStringLiteral("APE_EMPL"))->asString(),
                      q.value(2).toString());
        }
    }
}

TEST_P(Providers, RegistryAndErrorLogRowsOfTheCallerOnly)
{
    QSqlDatabase db = srv->db();
    const QString stamp = QStringLiteral("2024-03-01 10:00:00.000");
    // The run numbers are fixed, so rows left under them by an earlier run are removed before new
    // ones go in.
    exec(db, QStringLiteral("DELETE FROM GN_RGPRO WHERE RMT_IPRO = 9001"));
    exec(db, QStringLiteral("DELETE FROM GN_DLOGE WHERE RMT_LOGP = 9101"));
    // Records which user a run number belongs to. 9102 goes to OTRO, and 9199, used at the end, is
    // given to nobody; both must be refused to DEMO.
    testruns::handRunNumber(db, 9001, QStringLiteral("DEMO"));
    testruns::handRunNumber(db, 9101, QStringLiteral("DEMO"));
    testruns::handRunNumber(db, 9102, QStringLiteral("OTRO"));
    // User codes are stored padded to eight characters. Both users get a row under run 9001 that
    // differs in employee (123 or 456) and record number (7 or 9), so the values that come back
    // reveal whose row it was.
    for (const char* user : {"DEMO    ", "OTRO    "})
        exec(db,
             QStringLiteral("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, "
                            "COD_EMPL, NOM_EMPL, NUM_RGPR, NRO_REGI, DES_RGPR, ACT_USUA, "
                            "ACT_HORA, ACT_ESTA) VALUES (1, 9001, ?, 'NBPDECOM', ?, ?, 40, "
                            "?, 'Procesando', 'DEMO', ?, 'A')"),
             QVariantList{QString::fromLatin1(user), user[0] == 'D' ? 123.0 : 456.0,
                          QString(QStringLiteral("PÉREZ ") + QLatin1String(user)),
                          user[0] == 'D' ? 7 : 9, stamp});
    // The rows share one log number and one time stamp and go in out of order: thread 2 precedes
    // thread 1. The expected order is therefore by thread, then by insertion. The last two differ
    // by user or company and must stay out.
    struct LogRow {
        int company, thread;
        const char* user;
        const char* text;
    } logRows[] = {
        {1, 2, "DEMO    ", "tercero"},      {1, 1, "DEMO    ", "primero"},
        {1, 1, "DEMO    ", "segundo"},      {1, 1, "OTRO    ", "ajeno"},
        {2, 1, "DEMO    ", "otra empresa"},
    };
    for (const auto& r : logRows)
        exec(db,
             QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, "
                            "RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) "
                            "VALUES ('DEMO', ?, 'A', ?, 9101, ?, 'NBpDecom', ?, ?, ?)"),
             QVariantList{stamp, r.company, QString::fromLatin1(r.user), stamp, r.thread,
                          QString::fromLatin1(r.text)});

    auto c = srv->signedIn(1);
    auto rg = dataset(*c, "DtsPGnRgpro");
    rg->params().createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
    rg->params().createParam(ftInteger, QStringLiteral("PIN_RMT_IPRO")).setAsInteger(9001);
    // Program and user are declared but left without a value. The provider must then answer for
    // the signed-in user.
    rg->params().createParam(ftString, QStringLiteral("PST_COD_PROG"));
    rg->params().createParam(ftString, QStringLiteral("PST_COD_USUA"));
    rg->open();
    ASSERT_EQ(rg->recordCount(), 1);
    EXPECT_EQ(rg->fieldByName(QStringLiteral("COD_EMPL"))->asFloat(), 123.0);
    EXPECT_EQ(rg->fieldByName(QStringLiteral("NRO_REGI"))->asInteger(), 7);
    EXPECT_EQ(rg->fieldByName(QStringLiteral("NUM_RGPR"))->asInteger(), 40);
    EXPECT_EQ(rg->fieldByName(QStringLiteral("DES_RGPR"))->asString().trimmed(),
              QStringLiteral("Procesando"));
    rg->close();
    // Run 9001 does have a row for this user, so the refusal comes from asking for someone else's
    // rows and not from finding none.
    rg->paramByName(QStringLiteral("PST_COD_USUA")).setAsString(QStringLiteral("otro"));
    EXPECT_THROW(rg->open(), rtl::Exception);

    auto log = dataset(*c, "DtsPGnDloge");
    log->params().createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
    log->params().createParam(ftInteger, QStringLiteral("PIN_RMT_LOGP")).setAsInteger(9101);
    log->params().createParam(ftString, QStringLiteral("PST_COD_PROG"));
    log->open();
    QStringList texts;
    for (log->first(); !log->eof(); log->next())
        texts << log->fieldByName(QStringLiteral("TXT_ERRO"))->asString();
    // Neither "ajeno" nor "otra empresa" appears, although both were stored under the same log
    // number.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("primero"), QStringLiteral("segundo"),
                                  QStringLiteral("tercero")}));
    EXPECT_EQ(log->fieldByName(QStringLiteral("TXT_ERRO"))->dataType(), ftMemo);
    EXPECT_EQ(log->fieldByName(QStringLiteral("COD_USUA"))->asString().trimmed(),
              QStringLiteral("DEMO"));

    log->close();
    // A company DEMO has no grant for, while the log number is still its own: the company alone
    // causes this refusal.
    log->paramByName(QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(7);
    EXPECT_THROW(log->open(), rtl::Exception);

    // Run numbers handed out to another user, or to nobody, are refused by both providers.
    for (int foreign : {9102, 9199}) {
        SCOPED_TRACE(foreign);
        rg->close();
        // The user set earlier would itself be refused. Clearing it leaves the run number as the
        // only thing wrong.
        rg->paramByName(QStringLiteral("PST_COD_USUA")).clear();
        rg->paramByName(QStringLiteral("PIN_RMT_IPRO")).setAsInteger(foreign);
        try {
            rg->open();
            ADD_FAILURE() << "not refused";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("El número de proceso %1 no corresponde al usuario DEMO")
                          .arg(foreign));
        }
        log->close();
        // Back to a granted company for the same reason, so that the log number is what gets
        // refused.
        log->paramByName(QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
        log->paramByName(QStringLiteral("PIN_RMT_LOGP")).setAsInteger(foreign);
        EXPECT_THROW(log->open(), rtl::Exception);
    }
}

TEST_P(Providers, CompaniesOfTheUserWithTheLogo)
{
    auto c = srv->signedIn(1);
    auto ds = dataset(*c, "DtsPGnEmpre");
    ds->open();
    // No parameters are sent: the companies follow from the signed-in user, here 1 and 2.
    ASSERT_EQ(ds->recordCount(), 2);
    ds->first();
    EXPECT_EQ(ds->fieldByName(QStringLiteral("COD_EMPR"))->asInteger(), 1);
    EXPECT_EQ(ds->fieldByName(QStringLiteral("NIT_EMPR"))->asString(),
              QStringLiteral("900.123.456-7"));
    // "BM" is the signature a Windows bitmap starts with, so the logo arrived as raw bytes and was
    // not altered as text.
    EXPECT_TRUE(ds->fieldByName(QStringLiteral("BMP_REPO"))->asBytes().startsWith("BM"));
    ds->next();
    // A company without a logo yields Null, which a client can tell from an image of no bytes.
    EXPECT_TRUE(ds->fieldByName(QStringLiteral("BMP_REPO"))->isNull());

    auto other = srv->signedIn(1, QStringLiteral("OTRO"));
    auto mine = dataset(*other, "DtsPGnEmpre");
    mine->open();
    // OTRO is granted company 1 alone. The first connection is still open, so the two sessions
    // must not share their list.
    EXPECT_EQ(mine->recordCount(), 1);
}

TEST_P(Providers, ServerDateIsADate)
{
    auto c = srv->signedIn(1);
    const rtl::Variant d = c->appServer().call(QStringLiteral("BuscarFechaServidor"),
                                               QList<rtl::Variant*>{});
    EXPECT_EQ(d.type(), rtl::varDate);
    // Dates count in days, so the limit is 24 hours. It holds whether or not the server includes
    // the time: at 18:00 a bare date differs by 0.75.
    EXPECT_LT(std::abs(d.toDate() - rtl::now()), 1.0);

    // Connected but not signed in: even a call that reads no company data must be refused.
    auto anonymous = srv->connection();
    EXPECT_THROW(anonymous->appServer().call(QStringLiteral("BuscarFechaServidor"),
                                             QList<rtl::Variant*>{}),
                 rtl::Exception);
}

// TEST_P only registers a pattern; without this line none of the tests above would run.
SVC_INSTANTIATE(Providers);
