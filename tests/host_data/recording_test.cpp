// SQL Server and Oracle through the recording backend: exact statement texts after block
// expansion, session statements on connect, scripted rows and failures, savepoint-free applies.
#include <gtest/gtest.h>

#include "dbcases.h"
#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "rtl/errors.h"

namespace {

// The text is given before expansion, with the table hint inside a block, so one source serves
// both kinds. The first marker is later bound as a smallint and the second as an integer.
QStringList runSelection()
{
    return {"SELECT *", "FROM GN_DLOGE {IF MSSQL}WITH (NOLOCK){fi}",
            "WHERE COD_EMPR = :PSM_COD_EMPR", "  AND RMT_LOGP = :PIN_RMT_LOGP"};
}

TEST(Recording, ConditionalBlocksReachEachKindExactly)
{
    struct Case {
        const char* driver;
        const char* from;
    };
    // The space before the block lies outside the braces, so it survives when the block is
    // dropped: the ORA line ends in "GN_DLOGE ".
    const Case cases[] = {{"MSSQL", "FROM GN_DLOGE WITH (NOLOCK)"}, {"ORA", "FROM GN_DLOGE "}};
    for (const auto& c : cases) {
        SDatabase db;
        db.setDriverID(c.driver);
        db.setRecording(true);
        SQuery q;
        q.setConnection(&db);
        // The text comes before the values because the parameters are made from its markers.
        q.sql() = runSelection();
        q.paramByName("PSM_COD_EMPR").setAsSmallInt(3);
        q.paramByName("PIN_RMT_LOGP").setAsInteger(99);
        q.open();
        // No result was scripted for this text, and the recording backend answers with an empty
        // set instead of an error.
        EXPECT_TRUE(q.isEmpty());
        ASSERT_EQ(db.trace().count(), 1);
        const auto& t = db.trace().last();
        // The trace holds the text after block expansion, its lines joined by line feeds, but with
        // the named markers still in place.
        EXPECT_EQ(t.text, QString("SELECT *\n") + c.from +
                              "\nWHERE COD_EMPR = :PSM_COD_EMPR\n  AND RMT_LOGP = :PIN_RMT_LOGP")
            << c.driver;
        ASSERT_EQ(t.params.size(), 2u);
        // The parameter keeps the type it was assigned with: setAsSmallInt must not widen to an
        // integer. The lookup by name on the next line ignores letter case.
        EXPECT_EQ(t.params[0].second.baseType(), rtl::varSmallint);
        EXPECT_EQ(t.param("pin_rmt_logp")->toInt(), 99);
    }
}

// Nothing opens the connection explicitly; the first execSQL does, and that triggers the hook.
TEST(Recording, SessionSetupRunsOnFirstUse)
{
    struct Case {
        const char* driver;
        QStringList expected;
    };
    const Case cases[] = {
        {"MSSQL", {"SET NOCOUNT OFF", "SET DATEFORMAT dmy", "UPDATE X SET A = 1"}},
        {"ORA", {"ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'", "UPDATE X SET A = 1"}},
    };
    for (const auto& c : cases) {
        SDatabase db;
        db.setDriverID(c.driver);
        db.setRecording(true);
        // The hook runs its statements on the very connection being set up. They must neither
        // start the hook again nor land in the trace after the statement that caused the
        // connection.
        db.setAfterConnect([](SDatabase& d) {
            if (d.driverID().compare("MSSQL", Qt::CaseInsensitive) == 0) {
                d.execSQL("SET NOCOUNT OFF");
                d.execSQL("SET DATEFORMAT dmy");
            } else if (d.driverID().compare("ORA", Qt::CaseInsensitive) == 0) {
                d.execSQL("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'");
            }
        });
        SQuery q;
        q.setConnection(&db);
        q.sql() << "UPDATE X SET A = 1";
        q.execSQL();
        q.execSQL();
        QStringList texts;
        for (const auto& s : db.trace().statements())
            texts << s.text;
        // The table lists the update once, and the second execSQL adds one more without repeating
        // the session statements. MSSQL therefore ends with four texts and ORA with three.
        QStringList expected = c.expected;
        expected << "UPDATE X SET A = 1";
        EXPECT_EQ(texts, expected) << c.driver;
    }
}

// A script is keyed by a fragment of the statement text, so it has to be registered before the
// statement runs.
TEST(Recording, ScriptedRowsAndFailures)
{
    SDatabase db;
    db.setDriverID("MSSQL");
    db.setRecording(true);
    hostfw::DataPacket rows;
    // CONTEO is not in the SELECT list below, which shows that the fields of the result come from
    // the scripted packet and not from the statement.
    rows.fields = {{"COD_PROG", ftFixedChar, 8}, {"CONTEO", ftInteger}};
    rows.rows = {{rtl::Variant("NBPDECOM"), rtl::Variant(4)}};
    db.scriptResult("FROM GN_PROGR", rows);
    SQuery q;
    q.setConnection(&db);
    q.sql() << "SELECT COD_PROG FROM GN_PROGR WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)";
    q.paramByName("PSTCODPROG").setAsString("nbpdecom");
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.fieldByName("CONTEO")->asInteger(), 4);
    q.close();

    db.scriptFailure("GN_DLOGE", "[Microsoft][SQL Server]Invalid object name 'GN_DLOGE'.");
    SQuery bad;
    bad.setConnection(&db);
    bad.sql() << "DELETE FROM GN_DLOGE";
    try {
        bad.execSQL();
        FAIL();
    } catch (const rtl::EDatabaseError& e) {
        // Just the end of the message is compared: a colon, then the driver's text unchanged. What
        // the data layer puts before it is left open.
        EXPECT_TRUE(e.message()
                        .endsWith(": [Microsoft][SQL Server]Invalid object name 'GN_DLOGE'."))
            << e.message().toStdString();
    }
}

// On this path the row number is an ordinary column that the caller fills, so it must appear in
// the INSERT, even when its value is 0.
TEST(Recording, OracleBufferWritesTheOrdinaryRowNumber)
{
    SDatabase db;
    db.setDriverID("ORA");
    db.setRecording(true);
    hostfw::DataPacket meta;
    // The packet describes four columns and has no rows, which is what a statement with WHERE 1 =
    // 0 returns. The two numeric columns become integers and the other two strings.
    for (const char* n : {"ACT_USUA", "COD_EMPR", "RMT_ERRO", "TXT_ERRO"})
        meta.fields.push_back({n,
                               QString(n) == "COD_EMPR" || QString(n) == "RMT_ERRO" ? ftInteger
                                                                                    : ftString,
                               0});
    db.scriptResult("WHERE 1 = 0", meta);
    SQuery buf;
    buf.setConnection(&db);
    buf.setCachedUpdates(true);
    buf.setAutoIncFields("RMT_ERRO");
    buf.sql() << "SELECT ACT_USUA, COD_EMPR, RMT_ERRO, TXT_ERRO"
              << "FROM GN_DLOGE"
              << "WHERE 1 = 0";
    buf.open();
    // The fields exist once the query is open, so the switch comes after open, and before append
    // so that the new row treats RMT_ERRO as writable.
    buf.fieldByName("RMT_ERRO")->setAutoIncrement(false);
    buf.append();
    buf.fieldByName("ACT_USUA")->setAsString("U");
    buf.fieldByName("COD_EMPR")->setAsInteger(2);
    buf.fieldByName("RMT_ERRO")->setAsInteger(0);
    buf.fieldByName("TXT_ERRO")->setAsString("x");
    buf.post();
    // The result is the number of rows that failed, and -1 sets no limit on them.
    EXPECT_EQ(buf.applyUpdates(-1), 0);
    EXPECT_EQ(db.trace().last().text,
              QString("INSERT INTO GN_DLOGE (ACT_USUA, COD_EMPR, RMT_ERRO, TXT_ERRO) "
                      "VALUES (:ACT_USUA, :COD_EMPR, :RMT_ERRO, :TXT_ERRO)"));
    EXPECT_EQ(db.trace().last().param("RMT_ERRO")->toInt(), 0);
}

// The kind is chosen after construction, so the default has to take effect for MSSQL and leave a
// SQLite connection real.
TEST(Recording, DefaultForNewConnectionsOfThoseKindsOnly)
{
    SDatabase::setRecordingByDefault(true);
    SDatabase ms;
    ms.setDriverID("MSSQL");
    SDatabase lite;
    lite.setDriverID("SQLite");
    // The default is shared by the whole process, so it is put back before anything is checked.
    // The ms connection must go on recording after that.
    SDatabase::setRecordingByDefault(false);
    EXPECT_TRUE(ms.recording());
    EXPECT_FALSE(lite.recording());
    ms.execSQL("SET NOCOUNT ON");
    EXPECT_EQ(ms.trace().last().text, QString("SET NOCOUNT ON"));
}

} // namespace
