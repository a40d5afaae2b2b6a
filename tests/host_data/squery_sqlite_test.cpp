// Direct connection and queries on a real SQLite file: typed binding, markers, trace, CHR(),
// session set-up, transactions and cached updates of the log buffer.
#include <functional>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QSqlDriver>
#include <QTemporaryDir>
#include <QtGlobal>

#include "dbcases.h"
#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "schema/schema.h"

namespace {

// Qt's message handler is a plain function pointer that carries no data of its own, so the
// captured lines go to a global. A test clears it before installing the handler.
QStringList gLogged;
// Keeps the messages of the SQL category and drops the others, which are not printed while this
// handler is installed.
void captureLog(QtMsgType, const QMessageLogContext& ctx, const QString& msg)
{
    if (qstrcmp(ctx.category, "cbp.sql") == 0)
        gLogged << msg;
}

// Each test works on a new file in its own temporary directory, with the schema already applied.
class SqliteQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db.setDriverID("SQLite");
        db.setParam("DATABASE", dir.filePath("test.db"));
        db.open();
        QSqlDatabase qdb = db.qtDatabase();
        schema::applySchema(qdb);
    }
    // Declared before db, so it is destroyed after it: the connection closes its file before the
    // directory is removed.
    QTemporaryDir dir;
    SDatabase db;
};

TEST_F(SqliteQuery, TypedBindingRoundTrip)
{
    dbcases::typedBindingRoundTrip(db);
}
TEST_F(SqliteQuery, RepeatedMarkersBindByName)
{
    dbcases::repeatedMarkersBindByName(db);
}
TEST_F(SqliteQuery, UnassignedMarkerRaises)
{
    dbcases::unassignedMarkerRaises(db);
}
TEST_F(SqliteQuery, DriverErrorFollowsColon)
{
    dbcases::driverErrorFollowsColon(db);
}
TEST_F(SqliteQuery, StatementsPreparedOnce)
{
    // The driver hands out its native handle inside a QVariant. The type name is checked before
    // the cast because data() is an untyped pointer, and reading another type through it would be
    // undefined.
    const QVariant h = db.qtDatabase().driver()->handle();
    ASSERT_STREQ(h.typeName(), "sqlite3*");
    sqlite3* handle = *static_cast<sqlite3* const*>(h.data());
    dbcases::statementsPreparedOnce(db, [handle] {
        int n = 0;
        // Passing null starts the walk at the connection's first statement, and each call gives
        // the next until null. This counts what SQLite itself holds prepared, whichever layer
        // prepared it. The handle is valid while db stays open.
        for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s;
             s = sqlite3_next_stmt(handle, s))
            ++n;
        return n;
    });
}

TEST_F(SqliteQuery, CachedUpdatesKeepFailedRow)
{
    dbcases::cachedUpdatesKeepFailedRow(db);
}
TEST_F(SqliteQuery, CachedUpdatesManyRows)
{
    dbcases::cachedUpdatesManyRows(db);
}
TEST_F(SqliteQuery, CachedUpdatesOverLimit)
{
    dbcases::cachedUpdatesOverLimitApplyNothing(db);
}
// A flush binds each kind of value as a bound statement does: the stored type and text of every
// cell, values kept natively and values of another type (a currency in a float field) alike.
TEST_F(SqliteQuery, CachedUpdatesStoreEachType)
{
    // The cases leave N unset, so SQLite numbers the rows as they are inserted, and ordering by N
    // later gives them back in the order of the cases.
    db.execSQL("CREATE TABLE T_CACHE (N INTEGER PRIMARY KEY, S SMALLINT, I INTEGER, L BIGINT, "
               "B BOOLEAN, F DOUBLE PRECISION, V VARCHAR(10), D TIMESTAMP, M TEXT, X BLOB)");
    const TDateTime when = rtl::encodeDate(2024, 3, 5) + rtl::encodeTime(10, 20, 30, 456);
    struct Case {
        const char* expected; // quote() of each column but N, joined by '|'
        std::function<void(SQuery&)> fill;
    };
    // The first case fills each column, the second leaves them unset, and the third uses zeros and
    // empty strings, which must not turn into NULL. The large integer is 2^53 + 1, which a double
    // can't represent, so passing through one would change it.
    const Case cases[] = {
        {"-12|-123456|9007199254740993|1|1234.5625|'Añoñ ''x'''|'2024-03-05 10:20:30.456'|'memo'|"
         "X'01FF'",
         [&](SQuery& q) {
             q.fieldByName("S")->setAsInteger(-12);
             q.fieldByName("I")->setAsInteger(-123456);
             q.fieldByName("L")->setAsLargeInt(9007199254740993LL);
             q.fieldByName("B")->setAsBoolean(true);
             q.fieldByName("F")->setAsFloat(1234.5625);
             q.fieldByName("V")->setAsString("Añoñ 'x'");
             q.fieldByName("D")->setAsDateTime(when);
             q.fieldByName("M")->setAsString("memo");
             q.fieldByName("X")->setAsBytes(QByteArray("\x01\xff", 2));
         }},
        {"NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL", [](SQuery&) {}},
        {"0|0|0|0|2.5|''|NULL|''|NULL",
         [](SQuery& q) {
             q.fieldByName("S")->setAsInteger(0);
             q.fieldByName("I")->setAsInteger(0);
             q.fieldByName("L")->setAsLargeInt(0);
             q.fieldByName("B")->setAsBoolean(false);
             // A currency is scaled by ten thousand, so 25000 is 2.5. The column must store it as
             // a plain floating-point number, like a value assigned as a float.
             q.fieldByName("F")->setAsCurrency(rtl::Currency::fromScaled(25000));
             q.fieldByName("V")->setAsString("");
             q.fieldByName("M")->setAsString("");
         }},
    };
    SQuery buf;
    buf.setConnection(&db);
    buf.setCachedUpdates(true);
    // The condition is false for each row, so opening brings the field definitions without data.
    buf.sql() << "SELECT N, S, I, L, B, F, V, D, M, X FROM T_CACHE WHERE 1 = 0";
    buf.open();
    // The three rows wait in the buffer and go out in one flush, so values, NULLs and a value of
    // another type follow one another in the same columns.
    for (const Case& c : cases) {
        buf.append();
        c.fill(buf);
        buf.post();
    }
    ASSERT_EQ(buf.applyUpdates(-1), 0) << buf.applyErrors().join("; ").toStdString();

    SQuery q;
    q.setConnection(&db);
    // quote() shows how a cell is stored: text in quotes, a blob as X'..', numbers bare. It turns
    // NULL into the word NULL, which matters because joining a real NULL with || would make the
    // whole line NULL.
    q.sql() << "SELECT quote(S) || '|' || quote(I) || '|' || quote(L) || '|' || quote(B) || '|' "
               "|| quote(F) || '|' || quote(V) || '|' || quote(D) || '|' || quote(M) || '|' || "
               "quote(X) AS R FROM T_CACHE ORDER BY N";
    q.open();
    for (const Case& c : cases) {
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(q.fieldByName("R")->asString(), QString::fromUtf8(c.expected));
        q.next();
    }
    EXPECT_TRUE(q.eof());
}

TEST_F(SqliteQuery, TransactionRollsBack)
{
    dbcases::transactionRollsBack(db);
}
TEST_F(SqliteQuery, RefusedCommitEndsTransaction)
{
    dbcases::refusedCommitEndsTransaction(db);
}

// SQLite's own function is named char, so CHR works here because the connection provides it. It
// must give a character above ASCII as Unicode (209 is Ñ) and return NULL for NULL.
TEST_F(SqliteQuery, ChrAppendsLineBreakAsGenericStatementsDo)
{
    db.execSQL("CREATE TABLE T_CHR (K INTEGER, TXT TEXT)");
    db.execSQL("INSERT INTO T_CHR (K, TXT) VALUES (1, 'uno')");
    SQuery upd;
    upd.setConnection(&db);
    upd.sql() << " UPDATE T_CHR SET "
              << " TXT = TXT || CHR(13)||CHR(10) || :PST_TXT_ERRO "
              << " WHERE K = :PIN_K ";
    upd.paramByName("PST_TXT_ERRO").setAsString("dos");
    upd.paramByName("PIN_K").setAsInteger(1);
    upd.execSQL();
    const auto p = db.select("SELECT TXT, CHR(209), CHR(NULL) FROM T_CHR");
    EXPECT_EQ(p.rows[0][0].toString(), QString("uno\r\ndos"));
    EXPECT_EQ(p.rows[0][1].toString(), QString::fromUtf8("Ñ"));
    EXPECT_TRUE(p.rows[0][2].isNull());
}

TEST_F(SqliteQuery, StatementsReachTheLogOnlyWhenAsked)
{
    // The password is a marked value that the test looks for in the captured lines further down.
    db.setParam("PASSWORD", "no-debe-verse");
    gLogged.clear();
    const auto previous = qInstallMessageHandler(captureLog);
    SQuery q;
    q.setConnection(&db);
    q.sql() << "SELECT COD_PROG FROM GN_PROGR WHERE COD_PROG = :PSTCODPROG";
    q.paramByName("PSTCODPROG").setAsString("NBPDECOM");
    q.open();
    q.close();
    // The count is taken before either switch is turned on, so it covers the silent run alone.
    const int quiet = gLogged.size();
    q.setSLogSQL(true);
    q.open();
    q.close();
    q.setSLogSQL(false);
    q.setDebugMode(true);
    q.open();
    // The earlier handler is put back before the checks, since a failed ASSERT leaves the test at
    // once and would otherwise leave the capture installed for later tests.
    qInstallMessageHandler(previous);
    EXPECT_EQ(quiet, 0);
    // One line comes from the run with setSLogSQL and one from the run with setDebugMode, so
    // either switch is enough alone. The line holds the statement with its markers and,
    // separately, the bound values by name.
    ASSERT_EQ(gLogged.size(), 2);
    EXPECT_TRUE(gLogged[0].contains("WHERE COD_PROG = :PSTCODPROG")) << gLogged[0].toStdString();
    EXPECT_TRUE(gLogged[0].contains("PSTCODPROG=NBPDECOM"));
    for (const QString& line : gLogged)
        EXPECT_FALSE(line.contains("no-debe-verse"));
    EXPECT_EQ(db.trace().count(), 3); // the trace keeps every statement either way
}

// SQLite keeps this setting per connection and not in the file, so it is read through the
// connection under test.
TEST_F(SqliteQuery, ForeignKeysAreEnforced)
{
    const auto p = db.select("PRAGMA foreign_keys");
    EXPECT_EQ(p.rows.at(0).at(0).toInt(), 1);
}

// No driver is named, so this also relies on SQLite being the default kind.
TEST(SqliteConnection, OpensOnFirstUseAndRunsAfterConnectOnce)
{
    QTemporaryDir dir;
    SDatabase db;
    db.setParam("DATABASE", dir.filePath("x.db"));
    int connects = 0;
    // The hook creates the table that the query reads. The first open would fail if the hook ran
    // after the statement instead of before it.
    db.setAfterConnect([&](SDatabase& d) {
        ++connects;
        d.execSQL("CREATE TABLE IF NOT EXISTS T_AC (A INTEGER)");
    });
    EXPECT_FALSE(db.connected());
    SQuery q;
    q.setConnection(&db);
    q.sql() << "SELECT A FROM T_AC";
    q.open();
    EXPECT_TRUE(db.connected());
    q.close();
    q.open();
    EXPECT_EQ(connects, 1);
    // Three statements are traced: the CREATE from the hook and the two opens. Closing the query
    // does not close the connection, so the second open doesn't run the hook again.
    ASSERT_EQ(db.trace().count(), 3);
    EXPECT_EQ(db.trace().statements()[0].text,
              QString("CREATE TABLE IF NOT EXISTS T_AC (A INTEGER)"));
}

TEST(SqliteConnection, ParamsFromSettingsFileAndEnvironment)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("db.ini");
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[DBGnLibre]\nDriverID=PG\nSERVER=10.0.0.5\nDATABASE=nomina\nUSER_NAME=app\n"
            "PASSWORD=s3creto\nPORT=5433\n");
    // Closing writes the buffered text to disk before the loader reads the file by its path.
    f.close();
    SDatabase db;
    // The result counts the entries read, DriverID included, which makes six. The section is found
    // although its name is given in other letter case, and param ignores the case of names too.
    EXPECT_EQ(db.loadParamsFromFile(ini, "dbgnlibre"), 6);
    EXPECT_EQ(db.driverID(), QString("PG"));
    EXPECT_EQ(db.param("server"), QString("10.0.0.5"));
    EXPECT_EQ(db.param("PASSWORD"), QString("s3creto"));
    EXPECT_THROW(db.loadParamsFromFile(dir.filePath("none.ini"), "X"), rtl::EInOutError);

    // The prefix picks the variables and is removed from their names: CBPTEST_DATABASE becomes
    // DATABASE, and CBPTEST_DRIVERID sets the kind.
    qputenv("CBPTEST_DATABASE", "otra");
    qputenv("CBPTEST_DRIVERID", "SQLite");
    SDatabase env;
    EXPECT_EQ(env.loadParamsFromEnvironment("CBPTEST_"), 2);
    EXPECT_EQ(env.param("DATABASE"), QString("otra"));
    EXPECT_EQ(env.kind(), SDatabase::Kind::SQLite);
    // The environment belongs to the whole process, so the variables are removed for the tests
    // that run afterwards. The checks above are EXPECTs, which don't skip this step when they
    // fail.
    qunsetenv("CBPTEST_DATABASE");
    qunsetenv("CBPTEST_DRIVERID");
}

TEST(SqliteConnection, UnknownDriverRaises)
{
    SDatabase db;
    db.setDriverID("DB2");
    EXPECT_THROW(db.open(), rtl::EDatabaseError);
    EXPECT_FALSE(db.connected());
    // A connection left at the default kind refuses recording, which is for kinds that have no
    // real backend here.
    SDatabase lite;
    EXPECT_THROW(lite.setRecording(true), rtl::EDatabaseError);
}

TEST_F(SqliteQuery, QueryWithoutConnectionOrRowsRaises)
{
    SQuery q;
    q.setObjectName("QryTemporal");
    q.sql() << "SELECT 1";
    EXPECT_THROW(q.open(), rtl::EDatabaseError);
    q.setConnection(&db);
    // The << operator adds lines to the statement, so the old text has to be cleared first.
    q.sql().clear();
    q.sql() << "CREATE TABLE T_NR (A INTEGER)";
    // The statement is valid SQL but yields no result set, and open requires one. The query must
    // stay inactive after the error.
    EXPECT_THROW(q.open(), rtl::EDatabaseError);
    EXPECT_FALSE(q.active());
}

TEST_F(SqliteQuery, ReadOnlyQueryRefusesEditsAndNavigates)
{
    db.execSQL("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('NBPDECOM', 'Desembolsos')");
    db.execSQL("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('NGNOTRO', 'Otro')");
    SQuery q;
    q.setConnection(&db);
    q.sql() << "SELECT COD_PROG, NOM_PROG FROM GN_PROGR ORDER BY COD_PROG";
    q.open();
    ASSERT_EQ(q.recordCount(), 2);
    QStringList seen;
    // The loop moves from the first row until eof, looking the field up in lower case although the
    // column is upper case. The trim removes padding a fixed-width column may carry: NGNOTRO has 7
    // characters in a width of 8.
    for (q.first(); !q.eof(); q.next())
        seen << q.fieldByName("cod_prog")->asString().trimmed();
    EXPECT_EQ(seen, QStringList({"NBPDECOM", "NGNOTRO"}));
    EXPECT_EQ(q.fieldByName("COD_PROG")->dataType(), ftFixedChar);
    EXPECT_EQ(q.fieldByName("COD_PROG")->size(), 8);
    // Without cached updates the result can't be edited, so append raises. An unknown field name
    // raises as well instead of returning null.
    EXPECT_THROW(q.append(), rtl::EDatabaseError);
    EXPECT_THROW(q.fieldByName("NOPE"), rtl::EDatabaseError);
    q.close();
    EXPECT_TRUE(q.isEmpty());
}

TEST_F(SqliteQuery, AutoIncrementBecomesWritableForOracleStyleInsert)
{
    SQuery buf;
    buf.setConnection(&db);
    buf.setCachedUpdates(true);
    // Marks the column as generated before open, which makes its field read-only and numbered on
    // the client until the test switches that off.
    buf.setAutoIncFields("RMT_ERRO");
    buf.sql() = dbcases::cacheStatement();
    buf.open();
    TField* erro = buf.fieldByName("RMT_ERRO");
    buf.append();
    EXPECT_THROW(erro->setAsInteger(9), rtl::EDatabaseError); // read-only while generated
    // Drops the row begun under the old setting, so the change of mode happens with no edit in
    // progress and the next append starts under the new one.
    buf.cancel();
    erro->setAutoIncrement(false);
    EXPECT_FALSE(erro->readOnly());
    buf.append();
    EXPECT_TRUE(erro->isNull()); // no client numbering once ordinary
    erro->setAsInteger(500);
    buf.fieldByName("ACT_USUA")->setAsString("U");
    buf.fieldByName("ACT_HORA")->setAsDateTime(rtl::encodeDate(2024, 1, 2));
    buf.fieldByName("ACT_ESTA")->setAsString("A");
    buf.fieldByName("COD_EMPR")->setAsInteger(1);
    buf.fieldByName("RMT_LOGP")->setAsInteger(1);
    buf.fieldByName("COD_USUA")->setAsString("U");
    buf.fieldByName("COD_PROG")->setAsString("P");
    buf.fieldByName("FEC_PROC")->setAsDateTime(rtl::encodeDate(2024, 1, 2));
    buf.fieldByName("RMT_THRD")->setAsInteger(1);
    buf.post();
    // With the field ordinary, the INSERT names RMT_ERRO and the database stores the given 500
    // instead of numbering the row itself.
    EXPECT_EQ(buf.applyUpdates(-1), 0);
    EXPECT_TRUE(db.trace().last().text.contains("RMT_ERRO"));
    EXPECT_EQ(db.select("SELECT RMT_ERRO FROM GN_DLOGE").rows.at(0).at(0).toInt(), 500);
}

TEST_F(SqliteQuery, DeletingAPendingRowDropsItFromTheChangeLog)
{
    SQuery buf;
    buf.setConnection(&db);
    buf.setCachedUpdates(true);
    buf.sql() = dbcases::cacheStatement();
    buf.setAutoIncFields("RMT_ERRO");
    buf.open();
    for (int i = 0; i < 3; ++i) {
        buf.append();
        buf.fieldByName("TXT_ERRO")->setAsString(QString::number(i));
        buf.post();
    }
    // Moves to the row with text 0, so the deletion hits the oldest pending row and not the one
    // just posted.
    buf.first();
    buf.deleteRecord();
    // The row was never sent, so deleting it removes its pending insert and records no deletion:
    // three changes become two. cancelUpdates then drops the other two and leaves the buffer
    // empty.
    EXPECT_EQ(buf.changeCount(), 2);
    EXPECT_EQ(buf.recordCount(), 2);
    buf.cancelUpdates();
    EXPECT_EQ(buf.changeCount(), 0);
    EXPECT_TRUE(buf.isEmpty());
}

// The connection keeps the flush statements prepared from one flush to the next and finalizes
// them when it closes: flushes of other columns, of other sizes and after the connection closed
// and opened again write every row once, on the connection's own transaction (a flush over its
// limit keeps nothing).
TEST_F(SqliteQuery, FlushStatementsOutliveNeitherTheirTextNorTheConnection)
{
    // Posts the given number of rows, numbered upward from the starting number, and returns how
    // many the flush failed to write. The buffer is new on each call, so statements that survive
    // between calls must be held by the connection. A bad of -1 spoils no row, as the row numbers
    // are not negative.
    const auto flush = [&](const QStringList& sql, int rows, int from, int bad = -1,
                           int maxErrors = -1) {
        SQuery buf;
        buf.setConnection(&db);
        buf.setCachedUpdates(true);
        buf.sql() = sql;
        buf.setAutoIncFields("RMT_ERRO");
        buf.open();
        // Lets a row without ACT_USUA past the client's own check, so that the refusal comes from
        // the database during the flush.
        buf.fieldByName("ACT_USUA")->setRequired(false);
        for (int i = from; i < from + rows; ++i) {
            buf.append();
            for (TField* f : buf.fields()) {
                // Generated columns are skipped because they are read-only. Dates get a fixed day,
                // TXT_ERRO gets the row's number, and the other fields get 1, except that the bad
                // row keeps ACT_USUA empty.
                if (f->autoIncrement())
                    continue;
                if (f->dataType() == ftDateTime)
                    f->setAsDateTime(rtl::encodeDate(2024, 3, 5));
                else if (f->fieldName() == u"TXT_ERRO")
                    f->setAsString(QString::number(i));
                else if (f->fieldName() != u"ACT_USUA" || i != bad)
                    f->setAsInteger(1);
            }
            buf.post();
        }
        return buf.applyUpdates(maxErrors);
    };
    const QStringList all = dbcases::cacheStatement();
    // Without TXT_ERRO the INSERT has a different text and needs its own statements. These rows
    // store NULL there, which lets the totals at the end tell them from the others.
    const QStringList few = {"SELECT ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA,",
                             "COD_PROG, FEC_PROC, RMT_ERRO, RMT_THRD FROM GN_DLOGE WHERE 1 = 0"};
    // The sizes vary on purpose, and the first column set returns after the second, so a statement
    // kept from the first flush has to serve again with new values.
    EXPECT_EQ(flush(all, 70, 0), 0);
    EXPECT_EQ(flush(few, 3, 1000), 0);
    EXPECT_EQ(flush(all, 70, 100), 0);
    // SQLite does not finish closing a connection while a statement on it is still prepared, so a
    // kept flush statement that was not finalized would show as a log file left behind.
    db.close();
    // Closed for good: the last connection to a file removes its write-ahead log.
    EXPECT_FALSE(QFile::exists(dir.filePath("test.db-wal")));
    db.open();
    EXPECT_EQ(flush(all, 5, 200), 0);
    EXPECT_EQ(flush(few, 64, 2000), 0);
    // Row 302 fails and the limit is 0, so the flush reports one error and none of the rows 300 to
    // 305 stay.
    EXPECT_EQ(flush(all, 6, 300, 302, 0), 1);
    // COUNT(*) covers the 212 rows of both column sets, while COUNT(TXT_ERRO) leaves out the 67
    // with NULL and gives 145. An equal distinct count shows that no row was written twice, and
    // the sum shows that the right numbers arrived: 2415 + 9415 + 1010 = 12840.
    const auto p = db.select("SELECT COUNT(*), COUNT(TXT_ERRO), COUNT(DISTINCT TXT_ERRO), "
                             "SUM(CAST(TXT_ERRO AS INTEGER)) FROM GN_DLOGE");
    EXPECT_EQ(p.rows.at(0).at(0).toInt(), 70 + 3 + 70 + 5 + 64);
    EXPECT_EQ(p.rows.at(0).at(1).toInt(), 145);
    EXPECT_EQ(p.rows.at(0).at(2).toInt(), 145);
    // 0..69, 100..169 and 200..204.
    EXPECT_EQ(p.rows.at(0).at(3).toInt(), 69 * 70 / 2 + (100 * 70 + 69 * 70 / 2) + (200 * 5 + 10));
}

} // namespace
