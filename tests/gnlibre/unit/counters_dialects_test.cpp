// Covers GenerarRMT on SQL Server and Oracle through the recording connection: the exact
// statements, with the lock on the counter row each dialect takes.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "gnlibre/UGnLibre.h"
#include "gnlibre/config.h"
#include "host/data/coretypes.h"
#include "host/data/sdatabase.h"

namespace {

// The packet has one field and one row with one value, so the two lists line up in length, as a
// one-column SELECT would return.
datacore::DataPacket oneValue(const char* column, int value)
{
    datacore::DataPacket p;
    p.fields.push_back({QString::fromLatin1(column), ftInteger});
    p.rows.push_back({rtl::Variant(value)});
    return p;
}

struct DialectCase {
    const char* driver;
    const char* lookup;
};

// Each test runs once per dialect. A test scripts the answers by a fragment of the SQL, calls
// GenerarRMT, and then compares what the connection recorded.
class CounterDialectTest : public ::testing::TestWithParam<DialectCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        gnlibre::setConfigRoot(dir_.path());
        mod_ = std::make_unique<TDtmGnLibre>();
        mod_->DBGnLibre->setDriverID(QString::fromLatin1(GetParam().driver));
        // Recording goes on before open, so the statements that open issues are recorded too; they
        // have to be cleared before a test compares the trace.
        mod_->DBGnLibre->setRecording(true);
        mod_->DBGnLibre->open();
        mod_->DBGnLibre->trace().clear(); // without the session set-up
    }
    // The root is set for the whole process, so it is put back for later tests, after the module
    // is gone. The directory itself outlives both steps, as it is a member.
    void TearDown() override
    {
        mod_.reset();
        gnlibre::setConfigRoot(QString());
    }

    // Joining all texts into one string makes a comparison check the number and order of the
    // statements as well as their wording.
    std::string statements() const
    {
        QStringList out;
        for (const QString& t : mod_->DBGnLibre->trace().texts())
            out << t;
        return out.join(QLatin1Char('\n')).toStdString();
    }

    QTemporaryDir dir_;
    std::unique_ptr<TDtmGnLibre> mod_;
};

// The elements are the company, the table and the column to number; the MAX query below is built
// from the same three.
const rtl::Variant kRequest = rtl::Variant::arrayOf({rtl::Variant::fromSmallint(1),
                                                     rtl::Variant("GN_DLOGF"),
                                                     rtl::Variant("RMT_FLAG")});
const char* const kMax =
    " SELECT MAX (RMT_FLAG) AS SECUENCIAL  FROM GN_DLOGF WHERE (COD_EMPR = :P_COD_EMPR) ";

// The stored counter says 10 but the table already holds 15, so the next number is 15 + 1 = 16 and
// not 11. The locked lookup must come first, before the maximum is read.
TEST_P(CounterDialectTest, ExistingCounterIsReadUnderLockThenUpdated)
{
    // "FROM GN_CORMT" occurs only in the lookup; the UPDATE names the table without FROM, and the
    // MAX query reads GN_DLOGF.
    mod_->DBGnLibre->scriptResult(QStringLiteral("FROM GN_CORMT"), oneValue("RMT_MAXI", 10));
    mod_->DBGnLibre->scriptResult(QStringLiteral("SECUENCIAL"), oneValue("SECUENCIAL", 15));
    EXPECT_EQ(mod_->GenerarRMT(kRequest), 16);
    const QStringList expected = {
        QString::fromLatin1(GetParam().lookup), QString::fromLatin1(kMax),
        QStringLiteral(" UPDATE GN_CORMT SET RMT_MAXI = :P_RMT_MAXI  WHERE (COD_EMPR = "
                       ":P_COD_EMPR) AND  (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) ")};
    EXPECT_EQ(statements(), expected.join(QLatin1Char('\n')).toStdString());
    const auto& update = mod_->DBGnLibre->trace().last();
    EXPECT_EQ(update.param(QStringLiteral("P_RMT_MAXI"))->toInt(), 16);
    // The row lock lasts as long as the transaction, so a transaction left open would block other
    // callers.
    EXPECT_FALSE(mod_->DBGnLibre->inTransaction());
}

// With no result scripted for the lookup, the counter row counts as absent: the number comes from
// the table alone, 41 + 1 = 42, and is stored by an INSERT. That INSERT lists no columns, so its
// values depend on the column order of GN_CORMT.
TEST_P(CounterDialectTest, MissingCounterIsInserted)
{
    mod_->DBGnLibre->scriptResult(QStringLiteral("SECUENCIAL"), oneValue("SECUENCIAL", 41));
    EXPECT_EQ(mod_->GenerarRMT(kRequest), 42);
    const QStringList expected = {
        QString::fromLatin1(GetParam().lookup), QString::fromLatin1(kMax),
        QStringLiteral(" INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER (:P_NOM_TABL), "
                       ":P_RMT_MAXI) ")};
    EXPECT_EQ(statements(), expected.join(QLatin1Char('\n')).toStdString());
}

// SQL Server takes its lock through hints after the table name, Oracle through a closing FOR
// UPDATE. The driver name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Dialects, CounterDialectTest,
    ::testing::Values(DialectCase{"MSSQL",
                                  " SELECT RMT_MAXI  FROM GN_CORMT WITH (UPDLOCK, HOLDLOCK)  WHERE "
                                  "(COD_EMPR = :P_COD_EMPR) AND  (UPPER (NOM_TABL) = UPPER "
                                  "(:P_NOM_TABL)) "},
                      DialectCase{"ORA",
                                  " SELECT RMT_MAXI  FROM GN_CORMT  WHERE (COD_EMPR = :P_COD_EMPR) "
                                  "AND  (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) FOR UPDATE"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.driver); });

} // namespace
