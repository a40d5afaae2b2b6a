// Shared cases of the data-access tests: typed binding, markers, driver errors and cached
// updates on a real database (SQLite file or PostgreSQL), with the real schema.
#include "dbcases.h"

#include <cmath>

#include <gtest/gtest.h>

#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"

namespace dbcases {

QStringList cacheStatement()
{
    return {"SELECT ACT_USUA, ACT_HORA, ACT_ESTA,",
            "COD_EMPR, RMT_LOGP, COD_USUA,",
            "COD_PROG, FEC_PROC, RMT_ERRO,",
            "RMT_THRD, TXT_ERRO",
            "FROM GN_DLOGE",
            "WHERE 1 = 0"};
}

namespace {

int countRows(SDatabase& db, const QString& where = QString())
{
    const auto p = db.select(QStringLiteral("SELECT COUNT(*) AS N FROM GN_DLOGE") + where);
    return p.rows.at(0).at(0).toInt();
}

// Three rows a second: the rows of one statement share moments and change them midway.
TDateTime momentOf(int i)
{
    return rtl::encodeDate(2024, 3, 5) + (i / 3) / 86400.0;
}

void fillLogRow(SQuery& q, int i)
{
    q.fieldByName("ACT_USUA")->setAsString("USR");
    q.fieldByName("ACT_HORA")->setAsDateTime(momentOf(i));
    q.fieldByName("ACT_ESTA")->setAsString("A");
    q.fieldByName("COD_EMPR")->setAsInteger(1);
    q.fieldByName("RMT_LOGP")->setAsInteger(77);
    q.fieldByName("COD_USUA")->setAsString("USR");
    q.fieldByName("COD_PROG")->setAsString("NBPDECOM");
    q.fieldByName("FEC_PROC")->setAsDateTime(rtl::encodeDate(2024, 3, 1));
    q.fieldByName("RMT_THRD")->setAsInteger(3);
    q.fieldByName("TXT_ERRO")->setAsString(QStringLiteral("<b>%1:</b>  error %1").arg(i));
}

void openBuffer(SQuery& q, SDatabase& db)
{
    q.setConnection(&db);
    q.setCachedUpdates(true);
    q.setAutoIncFields("RMT_ERRO");
    q.sql() = cacheStatement();
    q.open();
}

} // namespace

void typedBindingRoundTrip(SDatabase& db, TFieldType fixedChar)
{
    db.execSQL("CREATE TABLE T_TYPES (S SMALLINT, I INTEGER, F DOUBLE PRECISION, "
               "V VARCHAR(10), C CHAR(3), D TIMESTAMP, M TEXT)");
    const TDateTime when = rtl::encodeDate(2024, 3, 5) + rtl::encodeTime(10, 20, 30, 456);
    SQuery ins;
    ins.setConnection(&db);
    ins.sql() << "INSERT INTO T_TYPES (S, I, F, V, C, D, M)"
              << "VALUES (:PSM, :PIN, :PFL, :PST, :PCH, :PDT, :PMM)";
    ins.paramByName("PSM").setAsSmallInt(70000); // low 16 bits: 4464
    ins.paramByName("PIN").setAsInteger(-123456);
    ins.paramByName("PFL").setAsFloat(1234.5625);
    ins.paramByName("PST").setAsString("Añoñ 'x'");
    ins.paramByName("PCH").setAsString("AB");
    ins.paramByName("PDT").setAsDateTime(when);
    ins.paramByName("PMM").setValue(rtl::Variant::null());
    ins.execSQL();
    EXPECT_EQ(ins.rowsAffected(), 1);

    SQuery q;
    q.setConnection(&db);
    q.sql() << "SELECT S, I, F, V, C, D, M FROM T_TYPES WHERE D = :PDT";
    q.paramByName("PDT").setAsDateTime(when);
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    struct Expect {
        const char* name;
        TFieldType type;
    };
    const Expect types[] = {{"S", ftSmallint}, {"I", ftInteger},  {"F", ftFloat}, {"V", ftString},
                            {"C", fixedChar},  {"D", ftDateTime}, {"M", ftMemo}};
    for (const auto& e : types)
        EXPECT_EQ(q.fieldByName(e.name)->dataType(), e.type) << e.name;
    EXPECT_EQ(q.fieldByName("V")->size(), 10);
    EXPECT_EQ(q.fieldByName("S")->asInteger(), 4464);
    EXPECT_EQ(q.fieldByName("I")->asInteger(), -123456);
    EXPECT_DOUBLE_EQ(q.fieldByName("F")->asFloat(), 1234.5625);
    EXPECT_EQ(q.fieldByName("V")->asString(), QString("Añoñ 'x'"));
    EXPECT_EQ(q.fieldByName("C")->asString().trimmed(), QString("AB"));
    EXPECT_NEAR(q.fieldByName("D")->asDateTime(), when, 0.5 / rtl::kMsecsPerDay);
    EXPECT_TRUE(q.fieldByName("M")->isNull());
}

void repeatedMarkersBindByName(SDatabase& db)
{
    db.execSQL("CREATE TABLE T_REP (A INTEGER, B VARCHAR(20))");
    db.execSQL("INSERT INTO T_REP (A, B) VALUES (1, 'uno')");
    db.execSQL("INSERT INTO T_REP (A, B) VALUES (2, 'dos')");
    db.execSQL("INSERT INTO T_REP (A, B) VALUES (3, ':X no es marcador')");
    SQuery q;
    q.setConnection(&db);
    q.sql() << "SELECT A, B FROM T_REP"
            << "WHERE (A = :X OR A = :Y OR A + 0 = :X)"
            << "   OR B = ':X'";
    ASSERT_EQ(q.params().count(), 2);
    // Bound in the reverse order of the markers: names decide, not positions.
    q.paramByName("Y").setAsInteger(2);
    q.paramByName("X").setAsInteger(1);
    db.trace().clear();
    q.open();
    EXPECT_EQ(q.recordCount(), 2);
    const auto& t = db.trace().last();
    EXPECT_EQ(t.text, q.sql().join("\n"));
    ASSERT_EQ(t.params.size(), 2u);
    EXPECT_EQ(t.params[0].first, QString("X"));
    EXPECT_EQ(t.params[0].second.toInt(), 1);
    EXPECT_EQ(t.params[1].first, QString("Y"));
    EXPECT_EQ(t.params[1].second.toInt(), 2);
    EXPECT_THROW(q.paramByName("Z"), rtl::EDatabaseError);
    try {
        q.params().paramByName("Z");
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_EQ(e.message(), QString("Parameter 'Z' not found"));
    }
}

void unassignedMarkerRaises(SDatabase& db)
{
    db.execSQL("CREATE TABLE T_UNB (A INTEGER)");
    SQuery q;
    q.setConnection(&db);
    q.sql() << "INSERT INTO T_UNB (A) VALUES (:PIN_A)";
    try {
        q.execSQL();
        FAIL() << "an unassigned marker must not run as NULL";
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_EQ(e.message(), QString("Parameter 'PIN_A' has no value assigned"));
    }
    // An explicit Null is a value.
    q.paramByName("PIN_A").setValue(rtl::Variant::null());
    q.execSQL();
    EXPECT_EQ(db.select("SELECT COUNT(*) FROM T_UNB WHERE A IS NULL").rows[0][0].toInt(), 1);
    // Clearing makes it unassigned again.
    q.paramByName("PIN_A").clear();
    EXPECT_THROW(q.execSQL(), rtl::EDatabaseError);
}

void driverErrorFollowsColon(SDatabase& db)
{
    SQuery q;
    q.setConnection(&db);
    q.sql() << "SELECT * FROM NO_SUCH_TABLE";
    try {
        q.open();
        FAIL();
    } catch (const rtl::EDatabaseError& e) {
        const QString m = e.message();
        const auto colon = m.indexOf(": ");
        ASSERT_GT(colon, 0) << m.toStdString();
        EXPECT_TRUE(m.mid(colon + 2).contains("no_such_table", Qt::CaseInsensitive))
            << m.toStdString();
    }
    EXPECT_FALSE(q.active());
}

void cachedUpdatesKeepFailedRow(SDatabase& db)
{
    SQuery buf;
    openBuffer(buf, db);
    ASSERT_TRUE(buf.active());
    EXPECT_TRUE(buf.isEmpty());
    ASSERT_EQ(buf.fieldCount(), 11);
    TField* erro = buf.fieldByName("RMT_ERRO");
    EXPECT_TRUE(erro->autoIncrement());
    EXPECT_TRUE(erro->readOnly());
    // The database, not the client, refuses the bad row.
    buf.fieldByName("ACT_USUA")->setRequired(false);
    for (int i = 1; i <= 49; ++i) {
        buf.append();
        fillLogRow(buf, i);
        if (i == 20)
            buf.fieldByName("ACT_USUA")->clear(); // NOT NULL in the table
        buf.post();
        EXPECT_EQ(erro->asInteger(), i); // numbered on the client
    }
    EXPECT_EQ(buf.changeCount(), 49);
    EXPECT_EQ(countRows(db), 0);

    db.trace().clear();
    EXPECT_EQ(buf.applyUpdates(-1), 1);
    EXPECT_EQ(buf.applyErrors().size(), 1);
    EXPECT_EQ(buf.changeCount(), 1); // the failed row stays, the others are saved
    EXPECT_EQ(countRows(db), 48);
    int inserts = 0;
    for (const auto& s : db.trace().statements()) {
        if (s.text.startsWith("INSERT INTO GN_DLOGE")) {
            ++inserts;
            EXPECT_FALSE(s.text.contains("RMT_ERRO")) << s.text.toStdString();
        }
    }
    // One batch. On PostgreSQL one many-row INSERT, which the refused row fails whole and which
    // spoils the transaction, so every row is sent again under its own savepoint; behind a plain
    // ODBC connection one INSERT a row, the batch up to the refused row undone and every row sent
    // again under its own savepoint; on SQLite INSERTs of 32, 16 and 1 rows, only the refused
    // statement undone and its 32 rows sent again one a statement.
    const int expected = db.kind() == SDatabase::Kind::PG     ? 1 + 49
                         : db.kind() == SDatabase::Kind::ODBC ? 20 + 49
                                                              : 3 + 32;
    EXPECT_EQ(inserts, expected);

    // Trying again sends only the failed row: no duplicates of the saved ones.
    EXPECT_EQ(buf.applyUpdates(-1), 1);
    EXPECT_EQ(countRows(db), 48);
    EXPECT_EQ(countRows(db, " WHERE TXT_ERRO = '<b>20:</b>  error 20'"), 0);

    buf.commitUpdates();
    EXPECT_EQ(buf.changeCount(), 0);
    EXPECT_EQ(buf.applyUpdates(-1), 0);
    EXPECT_EQ(countRows(db), 48);

    // The generated numbers are distinct.
    const auto p = db.select("SELECT COUNT(DISTINCT RMT_ERRO) FROM GN_DLOGE");
    EXPECT_EQ(p.rows[0][0].toInt(), 48);
}

void cachedUpdatesManyRows(SDatabase& db)
{
    // Rows a flush holds, the refused row (0: none), then the INSERTs sent: on SQLite one per
    // 64 rows and the rest in powers of two (1000 = 15 x 64 + 32 + 8), a refused statement's
    // rows again one a statement; on PostgreSQL one per 1,000 rows, and once a statement is
    // refused (the transaction spoiled) the whole flush again row by row.
    struct Case {
        int rows, bad, sqliteInserts, pgInserts;
    };
    db.trace().setCapacity(6000);
    for (const Case c :
         {Case{2, 0, 1, 1}, Case{1000, 0, 15 + 2, 1}, Case{2500, 0, 39 + 1, 3},
          Case{1502, 1201, 23 + 4 + 64, 2 + 1502}, Case{1001, 1001, 15 + 3, 2 + 1001}}) {
        SCOPED_TRACE(c.rows);
        SCOPED_TRACE(c.bad);
        db.execSQL("DELETE FROM GN_DLOGE");
        SQuery buf;
        openBuffer(buf, db);
        buf.fieldByName("ACT_USUA")->setRequired(false);
        for (int i = 1; i <= c.rows; ++i) {
            buf.append();
            fillLogRow(buf, i);
            if (i == c.bad)
                buf.fieldByName("ACT_USUA")->clear();
            if (i % 3 == 0)
                buf.fieldByName("TXT_ERRO")->clear(); // NULLs among the values
            buf.post();
        }
        db.trace().clear();
        EXPECT_EQ(buf.applyUpdates(-1), c.bad > 0 ? 1 : 0);
        int inserts = 0;
        for (const auto& s : db.trace().statements())
            inserts += s.text.startsWith("INSERT INTO GN_DLOGE") ? 1 : 0;
        EXPECT_EQ(inserts, db.kind() == SDatabase::Kind::PG ? c.pgInserts : c.sqliteInserts);
        const int saved = c.rows - (c.bad > 0 ? 1 : 0);
        EXPECT_EQ(countRows(db), saved);
        // Each row's own values, in their own columns.
        EXPECT_EQ(countRows(db, " WHERE TXT_ERRO = '<b>" + QString::number(c.rows) +
                                    ":</b>  error " + QString::number(c.rows) + "'"),
                  c.bad == c.rows ? 0 : 1);
        EXPECT_EQ(countRows(db, " WHERE TXT_ERRO IS NULL"), c.rows / 3);
        const auto p = db.select("SELECT COUNT(DISTINCT TXT_ERRO), MIN(ACT_USUA), MAX(COD_PROG) "
                                 "FROM GN_DLOGE");
        EXPECT_EQ(p.rows[0][0].toInt(), saved - c.rows / 3);
        EXPECT_EQ(p.rows[0][1].toString().trimmed(), QString("USR"));
        EXPECT_EQ(p.rows[0][2].toString().trimmed(), QString("NBPDECOM"));
        EXPECT_EQ(buf.changeCount(), c.bad > 0 ? 1 : 0);
        // Each row's own moment.
        SQuery back;
        back.setConnection(&db);
        back.sql() << "SELECT TXT_ERRO, ACT_HORA FROM GN_DLOGE WHERE TXT_ERRO IS NOT NULL";
        back.open();
        int wrong = 0;
        for (back.first(); !back.eof(); back.next()) {
            const int i = back.fieldByName("TXT_ERRO")->asString().section(u' ', -1).toInt();
            wrong += std::abs(back.fieldByName("ACT_HORA")->asDateTime() - momentOf(i)) >
                             0.5 / rtl::kMsecsPerDay
                         ? 1
                         : 0;
        }
        EXPECT_EQ(back.recordCount(), saved - c.rows / 3);
        EXPECT_EQ(wrong, 0);
    }
}

void cachedUpdatesOverLimitApplyNothing(SDatabase& db)
{
    SQuery buf;
    openBuffer(buf, db);
    buf.fieldByName("ACT_USUA")->setRequired(false);
    for (int i = 1; i <= 5; ++i) {
        buf.append();
        fillLogRow(buf, i);
        if (i == 2)
            buf.fieldByName("ACT_USUA")->clear();
        buf.post();
    }
    EXPECT_EQ(buf.applyUpdates(0), 1);
    EXPECT_EQ(buf.changeCount(), 5);
    EXPECT_EQ(countRows(db), 0);
    // A row fixed on the client goes through with the rest.
    buf.first();
    buf.next();
    buf.edit();
    buf.fieldByName("ACT_USUA")->setAsString("FIX");
    buf.post();
    EXPECT_EQ(buf.applyUpdates(0), 0);
    EXPECT_EQ(buf.changeCount(), 0);
    EXPECT_EQ(countRows(db), 5);
}

void transactionRollsBack(SDatabase& db)
{
    db.execSQL("CREATE TABLE T_TX (A INTEGER)");
    db.startTransaction();
    db.execSQL("INSERT INTO T_TX (A) VALUES (1)");
    db.startTransaction(); // nested: a savepoint
    db.execSQL("INSERT INTO T_TX (A) VALUES (2)");
    db.rollback();
    db.commit();
    EXPECT_FALSE(db.inTransaction());
    const auto p = db.select("SELECT A FROM T_TX");
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0][0].toInt(), 1);
}

// A commit the database refuses (a deferred foreign key) raises and ends the transaction, so
// the statements after it are not swallowed by a transaction nobody commits.
void refusedCommitEndsTransaction(SDatabase& db)
{
    db.execSQL("CREATE TABLE T_PAR (ID INTEGER PRIMARY KEY)");
    db.execSQL("CREATE TABLE T_HIJ (ID INTEGER REFERENCES T_PAR (ID) "
               "DEFERRABLE INITIALLY DEFERRED)");
    db.startTransaction();
    db.execSQL("INSERT INTO T_HIJ (ID) VALUES (7)");
    EXPECT_THROW(db.commit(), rtl::EDatabaseError);
    EXPECT_FALSE(db.inTransaction());
    const bool transac = db.sTransac();
    db.setSTransac(true);
    db.execSQL("INSERT INTO T_PAR (ID) VALUES (1)");
    EXPECT_THROW(db.execSQL("INSERT INTO T_HIJ (ID) VALUES (8)"), rtl::EDatabaseError);
    EXPECT_FALSE(db.inTransaction());
    db.execSQL("INSERT INTO T_PAR (ID) VALUES (2)");
    db.setSTransac(transac);
    db.close(); // what was committed outlives the connection
    EXPECT_EQ(db.select("SELECT COUNT(*) FROM T_PAR").rows.at(0).at(0).toInt(), 2);
    EXPECT_EQ(db.select("SELECT COUNT(*) FROM T_HIJ").rows.at(0).at(0).toInt(), 0);
}

void statementsPreparedOnce(SDatabase& db, const std::function<int()>& preparedCount)
{
    db.execSQL("CREATE TABLE T_PREP (K INTEGER, V VARCHAR(10))");
    int afterFirst = -1;
    for (int round = 1; round <= 20; ++round) {
        SQuery ins;
        ins.setConnection(&db);
        ins.sql() << "INSERT INTO T_PREP (K, V) VALUES (:PK, :PV)";
        ins.paramByName("PK").setAsInteger(round);
        if (round % 2)
            ins.paramByName("PV").setAsString(QString("v%1").arg(round));
        else
            ins.paramByName("PV").setValue(rtl::Variant::null());
        ins.execSQL();

        SQuery q;
        q.setConnection(&db);
        q.sql() << "SELECT K, V FROM T_PREP WHERE K = :PK";
        q.paramByName("PK").setAsInteger(round);
        q.open();
        ASSERT_EQ(q.recordCount(), 1) << round;
        EXPECT_EQ(q.fieldByName("K")->asInteger(), round);
        EXPECT_EQ(q.fieldByName("V")->isNull(), round % 2 == 0) << round;
        q.close();
        if (round == 1)
            afterFirst = preparedCount();
    }
    EXPECT_GT(afterFirst, 0);
    EXPECT_EQ(preparedCount(), afterFirst);
    const auto all = db.select("SELECT COUNT(*) FROM T_PREP");
    EXPECT_EQ(all.rows[0][0].toInt(), 20);
}

} // namespace dbcases
