// Covers the schema helper: splitting scripts (quotes, comments, trigger bodies, "/" and GO
// lines) and applying the compiled-in scripts to real SQLite files and PostgreSQL databases.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include "rtl/errors.h"
#include "schema/schema.h"
#include "tests/support/testenv.h"

namespace {

// One row of the splitter's table. The name ends up in the test's name, so it must be unique and
// made of letters, digits or underscores; the expected list is compared whole, so order, count and
// inner white space all matter.
struct SplitCase {
    const char* name;
    const char* script;
    QStringList expected;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Splits)
{
    EXPECT_EQ(schema::splitStatements(QString::fromUtf8(GetParam().script)), GetParam().expected);
}

// The expected texts state the rules: a plain statement loses its final semicolon, a trigger keeps
// the one after its last END, and comments outside a statement, "/" lines and GO lines in either
// case vanish. In SqliteTrigger the END of the CASE must not close the body: the script holds four
// semicolons outside quotes yet yields two statements.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SplitTest,
    ::testing::Values(
        SplitCase{"Plain",
                  "CREATE TABLE A (X INT);\nCREATE TABLE B (Y INT);\n",
                  {"CREATE TABLE A (X INT)", "CREATE TABLE B (Y INT)"}},
        SplitCase{"QuotesAndComments",
                  "-- lead; comment\nINSERT INTO A VALUES ('a;b', 'it''s');"
                  " /* x; y */ SELECT \"c;d\" FROM A; -- tail",
                  {"INSERT INTO A VALUES ('a;b', 'it''s')", "SELECT \"c;d\" FROM A"}},
        SplitCase{"SqliteTrigger",
                  "CREATE TRIGGER T AFTER INSERT ON A BEGIN\n"
                  "  UPDATE A SET X = CASE WHEN X > 0 THEN 1 ELSE 0 END;\n"
                  "  DELETE FROM B;\nEND;\nSELECT 1;",
                  {"CREATE TRIGGER T AFTER INSERT ON A BEGIN\n"
                   "  UPDATE A SET X = CASE WHEN X > 0 THEN 1 ELSE 0 END;\n"
                   "  DELETE FROM B;\nEND;",
                   "SELECT 1"}},
        SplitCase{"OracleTriggerWithSlash",
                  "CREATE OR REPLACE TRIGGER T\nBEFORE INSERT ON A\nFOR EACH ROW\nDECLARE\n"
                  "  N NUMBER;\nBEGIN\n  IF :NEW.X = 0 THEN\n    :NEW.X := S.NEXTVAL;\n"
                  "  END IF;\nEND;\n/\nCREATE SEQUENCE S2;\n",
                  {"CREATE OR REPLACE TRIGGER T\nBEFORE INSERT ON A\nFOR EACH ROW\nDECLARE\n"
                   "  N NUMBER;\nBEGIN\n  IF :NEW.X = 0 THEN\n    :NEW.X := S.NEXTVAL;\n"
                   "  END IF;\nEND;",
                   "CREATE SEQUENCE S2"}},
        SplitCase{"GoLines",
                  "CREATE TABLE A (X INT)\nGO\nCREATE TABLE B (Y INT)\ngo\n",
                  {"CREATE TABLE A (X INT)", "CREATE TABLE B (Y INT)"}},
        SplitCase{"NoFinalSemicolon", "SELECT 1;\nSELECT 2", {"SELECT 1", "SELECT 2"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SchemaScripts, EveryDialectHasItsTables)
{
    // Compared case-sensitively with the script text, so gn_paise and gn_divip must stay in lower
    // case here as long as the scripts spell them so.
    const QStringList tables = {"GN_DLOGE", "GN_LOGPR", "GN_PROGR", "GN_RGPRO", "GN_DLOGF",
                                "GN_CORMT", "gn_paise", "gn_divip", "BP_EMPRE", "BI_EMPLE",
                                "GN_EMPRE", "GN_USUAR", "GN_USEMP", "BP_MVDES", "GN_SESIO",
                                "GN_INSTA", "GN_FALIN"};
    // Reads the scripts as text and runs no SQL, so the MSSQL and Oracle scripts are covered
    // without a server of either kind.
    for (auto d : {schema::Dialect::SQLite, schema::Dialect::PostgreSQL, schema::Dialect::MSSQL,
                   schema::Dialect::Oracle}) {
        const QString text = schema::scriptText(d);
        for (const QString& t : tables)
            EXPECT_TRUE(text.contains(QStringLiteral("CREATE TABLE ") + t) ||
                        text.contains(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + t))
                << t.toStdString() << " in dialect " << int(d);
    }
    // The Oracle script numbers cached log rows through its trigger.
    EXPECT_EQ(schema::splitStatements(schema::scriptText(schema::Dialect::Oracle))
                  .filter(QStringLiteral("CREATE OR REPLACE TRIGGER"))
                  .size(),
              2);
}

TEST(SchemaDialect, FromDriverIds)
{
    EXPECT_EQ(schema::dialectFromDriverId("sqlite"), schema::Dialect::SQLite);
    EXPECT_EQ(schema::dialectFromDriverId("PG"), schema::Dialect::PostgreSQL);
    EXPECT_EQ(schema::dialectFromDriverId("QPSQL"), schema::Dialect::PostgreSQL);
    EXPECT_EQ(schema::dialectFromDriverId("MSSQL"), schema::Dialect::MSSQL);
    EXPECT_EQ(schema::dialectFromDriverId("ora"), schema::Dialect::Oracle);
    // ODBC reaches many kinds of database, so this driver name cannot choose a script; an unknown
    // id has to raise instead of falling back to some dialect.
    EXPECT_THROW(schema::dialectFromDriverId("QODBC"), rtl::EDatabaseError);
}

// One open connection per test, on a SQLite file or a fresh PostgreSQL database.
class SchemaApply : public ::testing::TestWithParam<schema::Dialect> {
protected:
    void SetUp() override
    {
        // Qt keeps connections in a registry shared by the whole process, and adding a name again
        // replaces the connection that had it; a random name keeps tests apart.
        name_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (GetParam() == schema::Dialect::SQLite) {
            db_ = QSqlDatabase::addDatabase("QSQLITE", name_);
            db_.setDatabaseName(dir_.filePath("t.db"));
        } else {
            // The macro brings pg, the cluster's host, port and user, into scope for the lines
            // below.
            CBP_REQUIRE_PG(pg);
            db_ = QSqlDatabase::addDatabase("QPSQL", name_);
            db_.setHostName(pg.host);
            db_.setPort(pg.port);
            db_.setUserName(pg.user);
            db_.setDatabaseName(testenv::createPgDatabase("schema"));
        }
        // A fatal failure in SetUp keeps the test body from running on a closed connection;
        // TearDown still runs.
        ASSERT_TRUE(db_.open()) << db_.lastError().text().toStdString();
    }
    void TearDown() override
    {
        db_.close();
        // removeDatabase warns and leaves handles unusable while a QSqlDatabase for that name is
        // alive, so the member is emptied first. Queries on the connection are locals of the test
        // bodies and are gone by now.
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    // Returns the first column of the first row as a number. ASSERT macros need a void function,
    // so a failing query is recorded with EXPECT and the call goes on to return 0.
    int count(const QString& sql)
    {
        QSqlQuery q(db_);
        EXPECT_TRUE(q.exec(sql) && q.next()) << q.lastError().text().toStdString();
        return q.value(0).toInt();
    }

    QTemporaryDir dir_;
    QString name_;
    QSqlDatabase db_;
};

TEST_P(SchemaApply, CreatesTablesTwiceAndNumbersLogRows)
{
    schema::applySchema(db_);
    schema::applySchema(db_); // a second start of the server finds the tables in place
    QSqlQuery q(db_);
    // The insert leaves out RMT_ERRO, so the schema itself has to supply the number.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(q.exec("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, "
                           "RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES "
                           "('ADMIN', '2024-03-05 10:00:00', 'A', 1, 7, 'ADMIN', 'NBPDECOM', "
                           "'2024-03-05 00:00:00', 0, 'x')"))
            << q.lastError().text().toStdString();
    // The two rows are otherwise equal. Two missing numbers would count as 0, since COUNT skips
    // NULL, and a repeated number as 1.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT RMT_ERRO) FROM GN_DLOGE"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_CORMT"), 0);
    // GN_CORMT is filled by an insert that names no columns.
    ASSERT_TRUE(q.exec("INSERT INTO GN_CORMT VALUES (1, UPPER('gn_dlogf'), 5)"));
    // Finding 5 here pins the column order: the name must be the second column and RMT_MAXI the
    // third, or the insert without column names would put the values elsewhere.
    EXPECT_EQ(count("SELECT RMT_MAXI FROM GN_CORMT WHERE NOM_TABL = 'GN_DLOGF'"), 5);
}

TEST_P(SchemaApply, FailingScriptLeavesNothing)
{
    // The first statement is valid and the second is not, so the error comes after a table could
    // have been created. Passing needs the whole script to be undone, table creation included.
    EXPECT_THROW(schema::applyScript(db_, "CREATE TABLE ZZ_TEMPO (A INT); CREATE TABLE (;",
                                     GetParam()),
                 rtl::EDatabaseError);
    QSqlQuery q(db_);
    // The failing query is the proof: the table must not exist after the error.
    EXPECT_FALSE(q.exec("SELECT COUNT(*) FROM ZZ_TEMPO"));
}

// These two dialects are applied to real databases; the other two are checked as text in
// SchemaScripts.
INSTANTIATE_TEST_SUITE_P(Databases, SchemaApply,
                         ::testing::Values(schema::Dialect::SQLite, schema::Dialect::PostgreSQL),
                         [](const auto& p) {
                             return p.param == schema::Dialect::SQLite ? "SQLite" : "PG";
                         });

} // namespace
