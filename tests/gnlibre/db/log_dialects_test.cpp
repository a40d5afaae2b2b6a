// Covers what the library module sends to SQL Server and Oracle (recording connections): the
// session set-up of DBGnLibre, the exact log statements and session statements, the table hint.
#include <memory>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "gnlibre/UGnLibre.h"
#include "gnlibre/config.h"
#include "host/data/coretypes.h"
#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"

namespace {

// Builds an answer for a recording connection. Text columns get a width of 8 and the others 0;
// without a row the packet describes only the columns, like a query that finds nothing.
datacore::DataPacket packet(const std::vector<std::pair<QString, TFieldType>>& fields,
                            const std::vector<rtl::Variant>& row = {})
{
    datacore::DataPacket p;
    for (const auto& [name, type] : fields)
        p.fields.push_back({name, type, type == ftString || type == ftFixedChar ? 8 : 0});
    if (!row.empty())
        p.rows.push_back(row);
    return p;
}

// The column layout of GN_DLOGE, given as the answer where the module asks the table for its
// structure or its rows.
datacore::DataPacket logRowColumns()
{
    return packet({{"ACT_USUA", ftString},
                   {"ACT_HORA", ftDateTime},
                   {"ACT_ESTA", ftFixedChar},
                   {"COD_EMPR", ftSmallint},
                   {"RMT_LOGP", ftInteger},
                   {"COD_USUA", ftFixedChar},
                   {"COD_PROG", ftFixedChar},
                   {"FEC_PROC", ftDateTime},
                   {"RMT_ERRO", ftInteger},
                   {"RMT_THRD", ftInteger},
                   {"TXT_ERRO", ftMemo}});
}

// The column side is trimmed and upper-cased, but the parameters are only upper-cased. A user code
// with blanks around it would never match, so the module has to trim it before binding.
const QString kCount = QStringLiteral(
    "SELECT COUNT(COD_EMPR) AS CONTEO\nFROM GN_DLOGE\nWHERE COD_EMPR = :PSM_COD_EMPR\n"
    "  AND RMT_LOGP = :PIN_RMT_LOGP\n  AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA)\n"
    "  AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG)\n  AND RMT_THRD = :PIN_RMT_THRD");

// On Oracle the statement also names RMT_ERRO and binds a value for it. Both additions depend on
// the same argument, so the column list and the value list keep the same length.
QString insertText(bool ora)
{
    return QStringLiteral(" INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, \n"
                          "                       COD_EMPR, RMT_LOGP, COD_USUA, \n"
                          "                       COD_PROG, FEC_PROC, \n"
                          "                       RMT_THRD, TXT_ERRO  \n") +
           (ora ? QStringLiteral(", RMT_ERRO \n") : QString()) +
           QStringLiteral(") \n"
                          " VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, \n"
                          "         :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, \n"
                          "         :PST_COD_PROG, :PDT_FEC_PROC, \n"
                          "         :PIN_RMT_THRD, :PST_TXT_ERRO  \n") +
           (ora ? QStringLiteral(", :PIN_RMT_ERRO \n") : QString()) + QStringLiteral(") ");
}

// The append differs by database: SQL Server joins texts with + and CHAR after a cast to
// NVARCHAR(MAX), Oracle with || and CHR. Both put a line break between the old text and the new
// entry.
QString updateText(bool mssql)
{
    return QStringLiteral(" UPDATE GN_DLOGE SET \n") +
           (mssql
                ? QStringLiteral(" TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) + CHAR(13) + "
                                 "CHAR(10) + :PST_TXT_ERRO \n")
                : QStringLiteral(" TXT_ERRO = TXT_ERRO || CHR(13)||CHR(10) || :PST_TXT_ERRO \n")) +
           QStringLiteral(" WHERE COD_EMPR = :PSM_COD_EMPR \n"
                          "   AND RMT_LOGP = :PIN_RMT_LOGP \n"
                          "   AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA) \n"
                          "   AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG) \n"
                          "   AND RMT_THRD = :PIN_RMT_THRD ");
}

std::vector<QString> texts(const SDatabase& db)
{
    return db.trace().texts();
}

// A bound parameter of a traced statement; Empty (and a failure) when it is missing.
rtl::Variant param(const datacore::TracedStatement& s, const char* name)
{
    const rtl::Variant* v = s.param(QString::fromLatin1(name));
    EXPECT_NE(v, nullptr) << name << " not bound in " << s.text.toStdString();
    return v ? *v : rtl::Variant();
}

// A driver identifier and the statements expected right after connecting, in order; an empty list
// means that nothing may be sent.
struct AfterConnectCase {
    const char* driver;
    std::vector<QString> expected;
};

class AfterConnectTest : public ::testing::TestWithParam<AfterConnectCase> {};

TEST_P(AfterConnectTest, SendsTheSessionSetUpOfTheDriver)
{
    // Declared before the module so that it is destroyed after it: the SQLite file is closed
    // before its folder is removed.
    QTemporaryDir dir;
    TDtmGnLibre mod;
    SDatabase* db = mod.DBGnLibre;
    db->setDriverID(QString::fromLatin1(GetParam().driver));
    // SQLite opens a real file in the temporary folder. The other drivers only record what they
    // are sent, so no server is needed.
    if (db->kind() == SDatabase::Kind::SQLite)
        db->setParam(QStringLiteral("DATABASE"), dir.filePath(QStringLiteral("x.db")));
    else
        db->setRecording(true);
    db->open();
    EXPECT_EQ(texts(*db), GetParam().expected);
}

// The lower-case mssql entry shows that the case of the identifier doesn't matter. The index in
// the test name keeps it apart from MSSQL and gives MSSQL0 and mssql1.
INSTANTIATE_TEST_SUITE_P(
    Drivers, AfterConnectTest,
    ::testing::Values(AfterConnectCase{"MSSQL", {"SET NOCOUNT OFF", "SET DATEFORMAT dmy"}},
                      AfterConnectCase{"mssql", {"SET NOCOUNT OFF", "SET DATEFORMAT dmy"}},
                      AfterConnectCase{"ORA", {"ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'"}},
                      AfterConnectCase{"SQLite", {}}),
    [](const auto& p) { return std::string(p.param.driver) + std::to_string(p.index); });

// Checks the state of a module nobody has configured: its own connection is closed, the insert
// query is already tied to it, QryTemporal has no connection yet, and the cache query holds its
// changes back.
TEST(StoredStatements, DbGnLibreIsAnMssqlConnectionWithoutLoginPrompt)
{
    TDtmGnLibre mod;
    EXPECT_EQ(mod.DBGnLibre->driverID(), QStringLiteral("MSSQL"));
    EXPECT_FALSE(mod.DBGnLibre->loginPrompt());
    EXPECT_FALSE(mod.DBGnLibre->connected());
    EXPECT_EQ(mod.QryInsGnDloge->connection(), mod.DBGnLibre);
    EXPECT_EQ(mod.QryTemporal->connection(), nullptr);
    EXPECT_TRUE(mod.QryInsGnDlogeCache->cachedUpdates());
}

// The caller's connection is a recording SQL Server or Oracle connection.
class LogDialectTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // The configuration root is shared by the whole process, so it points into this test's
        // folder here and TearDown resets it before the folder disappears.
        gnlibre::setConfigRoot(dir_.path());
        conn_.setDriverID(QString::fromLatin1(GetParam()));
        conn_.setRecording(true);
        // The answers are scripted before InicLog because it already queries the connection. Each
        // one is chosen by a piece of the statement's text. This one returns NBPDECOM, the code
        // the tests later find in the log for the program given as nbpdecom.
        conn_.scriptResult(QStringLiteral("FROM GN_PROGR"),
                           packet({{"COD_PROG", ftFixedChar}}, {rtl::Variant("NBPDECOM")}));
        conn_.scriptResult(QStringLiteral("WHERE 1 = 0"), logRowColumns());
        setConteo(0);
        // The blanks around the user are deliberate: the insert keeps them, while the count and
        // the update search for the trimmed code.
        mod_.InicLog(QStringLiteral("nbpdecom"), 3, 55, &conn_, QStringLiteral(" admin "),
                     rtl::encodeDate(2024, 3, 5), QString(), 2);
        // Drops what the start has sent, so the tests see only the statements of their own
        // entries.
        conn_.trace().clear();
    }
    void TearDown() override { gnlibre::setConfigRoot(QString()); }

    // Sets how many log rows the count query reports: 0 makes the next entry insert a row, 1 makes
    // it append to the existing one. A later call replaces the earlier answer.
    void setConteo(int n)
    {
        conn_.scriptResult(QStringLiteral("AS CONTEO"),
                           packet({{"CONTEO", ftInteger}}, {rtl::Variant(n)}));
    }
    bool mssql() const { return QString::fromLatin1(GetParam()) == u"MSSQL"; }
    // The statements of one entry, between the session statements on SQL Server.
    std::vector<QString> entry(std::vector<QString> inner) const
    {
        // Oracle gets the bare statements. On SQL Server, NOCOUNT is switched off before them and
        // on again after them, because the server reports no affected row counts while it is on.
        if (!mssql())
            return inner;
        inner.insert(inner.begin(), QStringLiteral("SET NOCOUNT OFF"));
        inner.push_back(QStringLiteral("SET NOCOUNT ON"));
        return inner;
    }

    QTemporaryDir dir_;
    // Declared before mod_, so the module and its queries are destroyed while the connection they
    // refer to still exists.
    SDatabase conn_;
    TDtmGnLibre mod_;
};

// Writes two entries with the row count scripted first as 0 and then as 1, which takes GrabarLog
// through its insert and its append path.
TEST_P(LogDialectTest, FirstEntryInsertsAndLaterOnesAppend)
{
    mod_.GrabarLog(rtl::Variant(10), QStringLiteral("a"));
    EXPECT_EQ(texts(conn_), entry({kCount, insertText(!mssql())}));
    // SQL Server's leading SET statement shifts the positions by one: SET, count, insert, SET
    // there, but count, insert on Oracle.
    const auto& ins = conn_.trace().statements().at(mssql() ? 2 : 1);
    if (!mssql()) {
        EXPECT_EQ(param(ins, "PIN_RMT_ERRO").toInt(), 0);
    }
    EXPECT_EQ(param(ins, "PST_COD_USUA").toString(), QStringLiteral(" admin "));
    EXPECT_EQ(param(ins, "PST_COD_PROG").toString(), QStringLiteral("NBPDECOM"));
    // The entry's number is put in bold before the text, followed by two blanks: 10 and "a" become
    // "<b>10:</b>  a".
    EXPECT_EQ(param(ins, "PST_TXT_ERRO").toString(), QStringLiteral("<b>10:</b>  a"));

    setConteo(1);
    conn_.trace().clear();
    mod_.GrabarLog(rtl::Variant(11), QStringLiteral("b"));
    EXPECT_EQ(texts(conn_), entry({kCount, updateText(mssql())}));
    const auto& count = conn_.trace().statements().at(mssql() ? 1 : 0);
    // The user was given as " admin " and is searched as ADMIN, which the comparison with the
    // trimmed column needs in order to match.
    EXPECT_EQ(param(count, "PST_COD_USUA").toString(), QStringLiteral("ADMIN"));
    EXPECT_EQ(param(count, "PST_COD_PROG").toString(), QStringLiteral("NBPDECOM"));
    const auto& upd = conn_.trace().statements().at(mssql() ? 2 : 1);
    EXPECT_EQ(param(upd, "PST_COD_USUA").toString(), QStringLiteral("ADMIN"));
    EXPECT_EQ(param(upd, "PIN_RMT_THRD").toInt(), 2);
    EXPECT_EQ(param(upd, "PST_TXT_ERRO").toString(), QStringLiteral("<b>11:</b>  b"));
}

TEST_P(LogDialectTest, FailureIsPrefixedAndTheSessionIsRestored)
{
    // The scripted failure hits only the insert. The count before it still answers 0, so the entry
    // fails halfway, after the session setting has been changed.
    conn_.scriptFailure(QStringLiteral("INSERT INTO GN_DLOGE"), QStringLiteral("sin espacio"));
    try {
        mod_.GrabarLog(rtl::Variant(1), QStringLiteral("a"));
        FAIL() << "no exception";
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error GrabarLog: ")));
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("sin espacio")));
    }
    if (mssql()) {
        // NOCOUNT is switched back on even though the insert failed, so the caller's connection
        // doesn't keep the changed setting. Oracle has nothing to restore.
        EXPECT_EQ(texts(conn_).back(), QStringLiteral("SET NOCOUNT ON"));
    }
}

TEST_P(LogDialectTest, CachedRowsWriteTheRowNumberOnlyOnOracle)
{
    // After InicLogCache the same GrabarLog calls only collect rows; AplicarLogCache sends them.
    // The trace is cleared between the two steps so that just the sending is examined.
    mod_.InicLogCache(QStringLiteral("nbpdecom"), 3, 55, &conn_, QStringLiteral("admin"),
                      rtl::encodeDate(2024, 3, 5), QString(), 2);
    mod_.GrabarLog(rtl::Variant(1), QStringLiteral("a"));
    mod_.GrabarLog(rtl::Variant(2), QStringLiteral("b"));
    conn_.trace().clear();
    mod_.AplicarLogCache();
    int inserts = 0;
    for (const auto& s : conn_.trace().statements()) {
        // Cached inserts start without the leading blank of the direct insert text, which is why
        // this prefix finds them. Other statements sent while the cache is applied are passed
        // over.
        if (!s.text.startsWith(QStringLiteral("INSERT INTO GN_DLOGE")))
            continue;
        ++inserts;
        EXPECT_EQ(s.text.contains(QStringLiteral("RMT_ERRO")), !mssql()) << s.text.toStdString();
        if (!mssql()) {
            EXPECT_EQ(param(s, "RMT_ERRO").toInt(), 0);
        }
    }
    // Two entries give two rows here, unlike the direct path, where the second entry is appended
    // to the first. No pending change may remain afterwards, or it could be sent twice.
    EXPECT_EQ(inserts, 2);
    EXPECT_EQ(mod_.QryInsGnDlogeCache->changeCount(), 0);
}

TEST_P(LogDialectTest, StoredSelectionCarriesTheTableHintOnlyOnSqlServer)
{
    conn_.scriptResult(QStringLiteral("SELECT *"), logRowColumns());
    // Opens the stored query directly, so its parameters are filled by hand instead of by the
    // module's log methods.
    SQuery* q = mod_.QryInsGnDloge;
    q->paramByName(QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(3);
    q->paramByName(QStringLiteral("PIN_RMT_LOGP")).setAsInteger(55);
    q->paramByName(QStringLiteral("PST_COD_USUA")).setAsString(QStringLiteral("ADMIN"));
    q->paramByName(QStringLiteral("PST_COD_PROG")).setAsString(QStringLiteral("NBPDECOM"));
    q->paramByName(QStringLiteral("PIN_RMT_THRD")).setAsInteger(2);
    q->open();
    const QString sent = conn_.trace().last().text;
    // The second line holds the FROM clause. Oracle's version ends in a blank where SQL Server has
    // the hint, and no conditional marker may be left in the text that is sent.
    EXPECT_EQ(sent.split(u'\n').at(1), mssql() ? QStringLiteral("FROM GN_DLOGE WITH (NOLOCK)")
                                               : QStringLiteral("FROM GN_DLOGE "));
    EXPECT_FALSE(sent.contains(QStringLiteral("{IF")));
}

INSTANTIATE_TEST_SUITE_P(Dialects, LogDialectTest, ::testing::Values("MSSQL", "ORA"),
                         [](const auto& p) { return std::string(p.param); });

} // namespace
