// Covers GenerarRMT on real databases: counter and table maximum, counter creation, names
// refused before any statement, rollback on failure, and eight processes drawing at once.
#include "tests/gnlibre/db/seqfixture.h"

#include <set>

#include "rtl/errors.h"

namespace {

// Builds the argument of GenerarRMT: an array of company, table and column, in that order. The
// defaults name the flag log, so most tests pass only the company. The company goes in as a
// smallint, so it must fit 16 bits.
rtl::Variant request(int company, const char* table = "GN_DLOGF", const char* column = "RMT_FLAG")
{
    return rtl::Variant::arrayOf({rtl::Variant::fromSmallint(static_cast<qint16>(company)),
                                  rtl::Variant(table), rtl::Variant(column)});
}

using CountersTest = SeqDbTest;

// Each case runs under its own company, from 1 to 5, so the counter row and flag rows of one case
// can't affect the next although they share one database.
TEST_P(CountersTest, NextNumberFromCounterAndTableMaximum)
{
    struct Case {
        int counter;      // -1: no counter row
        int tableMaximum; // 0: no rows of the company
        int expected;
    };
    // The result is one more than the larger of counter and table maximum. With 10 and 15 the
    // table wins and gives 16; with 20 and 15 the counter wins and gives 21. A missing counter
    // counts as nothing: no rows give 1, a maximum of 41 gives 42.
    const Case cases[] = {{-1, 0, 1}, {10, 15, 16}, {20, 15, 21}, {7, 0, 8}, {-1, 41, 42}};
    int company = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "counter " << c.counter << ", maximum " << c.tableMaximum);
        // A value of -1 leaves the company without a counter row, so the call itself has to create
        // it. The check for exactly one row further down covers both the created and the updated
        // row.
        if (c.counter >= 0)
            db_->execSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (%1, 'GN_DLOGF', %2)")
                             .arg(company)
                             .arg(c.counter));
        if (c.tableMaximum > 0)
            addFlagRow(company, c.tableMaximum);
        // The companies 51 to 55 used here never meet the tested ones. If the maximum were taken
        // without the company condition, the result would be at least 901.
        addFlagRow(company + 50, 900); // another company's rows never count

        EXPECT_EQ(mod_->GenerarRMT(request(company)), c.expected);
        // The read goes through db_, not through the module's own DBGnLibre, so it sees the new
        // counter only if GenerarRMT has committed it.
        const auto p = db_->select(
            QStringLiteral("SELECT NOM_TABL, RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = %1")
                .arg(company));
        ASSERT_EQ(p.rows.size(), 1u);
        EXPECT_EQ(p.rows[0][0].toString(), QStringLiteral("GN_DLOGF"));
        EXPECT_EQ(p.rows[0][1].toInt(), c.expected);
        company += 1;
    }
}

// Company 3 has an upper-case counter row and company 4 has none, so the same lower-case request
// takes the update path first and the insert path second.
TEST_P(CountersTest, LowerCaseNamesFindTheCounterAndAreStoredInUpperCase)
{
    db_->execSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (3, 'GN_DLOGF', 30)"));
    EXPECT_EQ(mod_->GenerarRMT(request(3, "gn_dlogf", "rmt_flag")), 31);
    EXPECT_EQ(mod_->GenerarRMT(request(4, "gn_dlogf", "rmt_flag")), 1);
    // Two rows in total show that the lower-case name found company 3's row instead of adding a
    // second one beside it.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORMT")), 2);
    EXPECT_EQ(scalar(QStringLiteral(
                  "SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 4 AND NOM_TABL = 'GN_DLOGF'")),
              1);
}

// Compares the traced statements character by character, blanks included, so a change of spacing
// in the module's SQL fails here even when its meaning stays the same.
TEST_P(CountersTest, StatementsRunInOneTransactionWithTheTextsAsSpecifiedForTheCounter)
{
    db_->execSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (1, 'GN_DLOGF', 5)"));
    mod_->DBGnLibre->trace().clear();
    EXPECT_EQ(mod_->GenerarRMT(request(1)), 6);
    // The statements without SQLite's busy-timeout pragmas, one per line.
    const auto statements = [this] {
        QStringList out;
        for (const QString& t : mod_->DBGnLibre->trace().texts())
            if (!t.startsWith(QStringLiteral("PRAGMA")))
                out << t;
        return out.join(QLatin1Char('\n')).toStdString();
    };
    const std::string texts = statements();
    const QString lookup = QStringLiteral(
        " SELECT RMT_MAXI  FROM GN_CORMT  WHERE (COD_EMPR = :P_COD_EMPR) AND  (UPPER (NOM_TABL) "
        "= UPPER (:P_NOM_TABL)) ");
    QStringList expected;
    // The counter must be locked before it is read, or two callers could read the same value.
    // SQLite has no row locks, so BEGIN IMMEDIATE takes the write lock of the whole file first;
    // elsewhere FOR UPDATE locks just the counter row. The trace of the other backend is expected
    // to hold no BEGIN or COMMIT text.
    if (GetParam() == DbBackend::SQLite)
        expected = QStringList{QStringLiteral("BEGIN IMMEDIATE"), lookup};
    else
        expected = QStringList{lookup + QStringLiteral("FOR UPDATE")};
    expected.push_back(
        QStringLiteral(" SELECT MAX (RMT_FLAG) AS SECUENCIAL  FROM GN_DLOGF WHERE (COD_EMPR = "
                       ":P_COD_EMPR) "));
    expected.push_back(QStringLiteral(
        " UPDATE GN_CORMT SET RMT_MAXI = :P_RMT_MAXI  WHERE (COD_EMPR = :P_COD_EMPR) AND  "
        "(UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) "));
    if (GetParam() == DbBackend::SQLite)
        expected.push_back(QStringLiteral("COMMIT"));
    EXPECT_EQ(texts, expected.join(QLatin1Char('\n')).toStdString());
    EXPECT_FALSE(mod_->DBGnLibre->inTransaction());
    // The long wait for the counter's lock does not outlast its BEGIN.
    if (GetParam() == DbBackend::SQLite) {
        EXPECT_EQ(mod_->DBGnLibre->select(QStringLiteral("PRAGMA busy_timeout")).rows[0][0].toInt(),
                  10000);
    }

    // A new counter is inserted with the table name as given; the statement upper-cases it.
    mod_->DBGnLibre->trace().clear();
    EXPECT_EQ(mod_->GenerarRMT(request(2, "gn_dlogf")), 1);
    // Company 2 has no counter yet, so this call must insert. The search goes by the leading blank
    // and the word INSERT, and the null check stops the test before the pointer is used if no such
    // statement was sent.
    const datacore::TracedStatement* insert = nullptr;
    for (const auto& st : mod_->DBGnLibre->trace().statements())
        if (st.text.startsWith(QStringLiteral(" INSERT")))
            insert = &st;
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->text, QStringLiteral(" INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER "
                                           "(:P_NOM_TABL), :P_RMT_MAXI) "));
    EXPECT_EQ(insert->param(QStringLiteral("P_NOM_TABL"))->toString(), QStringLiteral("gn_dlogf"));
}

// Table and column names become part of the SQL text, as the traced SELECT MAX shows, and can't be
// bound as parameters. Each entry breaks the identifier rule in one name only: extra text, a
// leading digit, an empty name, a dot, quotes, a length of 31 or a letter outside ASCII.
TEST_P(CountersTest, NamesThatAreNotPlainIdentifiersAreRefusedBeforeAnyStatement)
{
    db_->execSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (1, 'GN_DLOGF', 5)"));
    const struct {
        const char* table;
        const char* column;
    } cases[] = {
        {"GN_DLOGF; DELETE FROM GN_CORMT", "RMT_FLAG"},
        {"GN_DLOGF", "RMT_FLAG) AS SECUENCIAL FROM GN_CORMT --"},
        {"GN_DLOGF WHERE 1=1", "RMT_FLAG"},
        {"1GN_DLOGF", "RMT_FLAG"},
        {"", "RMT_FLAG"},
        {"GN_DLOGF", ""},
        {"GN.DLOGF", "RMT_FLAG"},
        {"\"GN_DLOGF\"", "RMT_FLAG"},
        {"GN_DLOGF_XXXXXXXXXXXXXXXXXXXXXX", "RMT_FLAG"}, // 31 characters
        {"GN_DLOGF", "RMT_FLAG_XXXXXXXXXXXXXXXXXXXXXX"},
        {"GN_DLÖGF", "RMT_FLAG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table + std::string(" / ") + c.column);
        mod_->DBGnLibre->trace().clear();
        try {
            mod_->GenerarRMT(request(1, c.table, c.column));
            ADD_FAILURE() << "no error";
        } catch (const rtl::EDatabaseError& e) {
            // The text is compared only up to the point where it would say which name was refused,
            // so one check serves the table and the column cases.
            EXPECT_TRUE(e.message()
                            .startsWith(QStringLiteral("Error en GenerarRMT: el nombre de ")))
                << e.message().toStdString();
        }
        // A count of zero means that not even the statement that begins the transaction was sent.
        EXPECT_EQ(mod_->DBGnLibre->trace().count(), 0);
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT RMT_MAXI FROM GN_CORMT")), 5);
    // 30 characters are allowed (the width of NOM_TABL); the unknown table then fails in the
    // database.
    EXPECT_THROW(mod_->GenerarRMT(request(1, "GN_DLOGF_XXXXXXXXXXXXXXXXXXXXX")),
                 rtl::EDatabaseError);
    // Both kinds of refusal raise EDatabaseError, so the exception alone can't tell them apart.
    // Traced statements prove that the 30-character name passed the check and failed later, in the
    // database.
    EXPECT_GT(mod_->DBGnLibre->trace().count(), 0);
}

// The four arguments are an array that is too short, a company that is no number, a null table
// name and a value that is no array. They raise EVariantError, unlike a badly formed name, which
// raises EDatabaseError.
TEST_P(CountersTest, MissingOrUnconvertibleElementsRaiseTheVariantError)
{
    const rtl::Variant cases[] = {
        rtl::Variant::arrayOf({rtl::Variant(1), rtl::Variant("GN_DLOGF")}),
        rtl::Variant::arrayOf({rtl::Variant("x"), rtl::Variant("GN_DLOGF"), rtl::Variant("A")}),
        rtl::Variant::arrayOf({rtl::Variant(1), rtl::Variant::null(), rtl::Variant("A")}),
        rtl::Variant(1),
    };
    for (const auto& c : cases) {
        EXPECT_THROW(mod_->GenerarRMT(c), rtl::EVariantError);
        // The trace isn't cleared between the cases, so zero here covers the earlier calls of the
        // loop too.
        EXPECT_EQ(mod_->DBGnLibre->trace().count(), 0);
    }
}

// Makes the maximum query fail through an unknown column, an unknown table and a table without the
// column, then shows that no transaction, lock or new counter is left behind.
TEST_P(CountersTest, AFailingStatementRollsBackAndTheNextCallWorks)
{
    db_->execSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (1, 'GN_DLOGF', 10)"));
    db_->execSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (1, 'GN_NOEXI', 10)"));
    EXPECT_THROW(mod_->GenerarRMT(request(1, "GN_DLOGF", "NO_EXISTE")), rtl::EDatabaseError);
    EXPECT_THROW(mod_->GenerarRMT(request(1, "GN_NOEXI")), rtl::EDatabaseError);
    // GN_CORMT has no column RMT_FLAG: the counter row was read, then the maximum failed.
    EXPECT_THROW(mod_->GenerarRMT(request(1, "GN_CORMT")), rtl::EDatabaseError);
    EXPECT_FALSE(mod_->DBGnLibre->inTransaction());
    // Still the two rows inserted above: the failed call for GN_CORMT, which had no counter, left
    // none.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORMT")), 2);
    EXPECT_EQ(mod_->GenerarRMT(request(1)), 11);
    // The counter row is free again: another connection can take it at once.
    EXPECT_EQ(db_->execSQL(
                  QStringLiteral("UPDATE GN_CORMT SET RMT_MAXI = 20 WHERE NOM_TABL = 'GN_DLOGF'")),
              1);
    // The other connection has moved the counter to 20, and 21 follows, so the module reads the
    // stored value again on each call and keeps no copy of its own.
    EXPECT_EQ(mod_->GenerarRMT(request(1)), 21);
}

// When the caller has already started a transaction, GenerarRMT works inside it and leaves the end
// to the caller. A rollback therefore takes the number back, and 11 is handed out a second time.
TEST_P(CountersTest, InsideTheCallersTransactionTheNumberFollowsItsOutcome)
{
    db_->execSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (1, 'GN_DLOGF', 10)"));
    mod_->DBGnLibre->startTransaction();
    EXPECT_EQ(mod_->GenerarRMT(request(1)), 11);
    EXPECT_TRUE(mod_->DBGnLibre->inTransaction());
    mod_->DBGnLibre->rollback();
    EXPECT_EQ(scalar(QStringLiteral("SELECT RMT_MAXI FROM GN_CORMT")), 10);
    mod_->DBGnLibre->startTransaction();
    EXPECT_EQ(mod_->GenerarRMT(request(1)), 11);
    mod_->DBGnLibre->commit();
    EXPECT_EQ(scalar(QStringLiteral("SELECT RMT_MAXI FROM GN_CORMT")), 11);
}

// Real processes, each drawing 1000 numbers for company 7, compete for one counter that doesn't
// exist at the start, so its creation is contested as well.
TEST_P(CountersTest, EightProcessesDrawingAtOnceNeverShareANumber)
{
    constexpr int kProcesses = 8;
    constexpr int kEach = 1000;
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < kProcesses; ++i)
        workers.push_back(helper({QStringLiteral("rmt"), QString::number(kEach),
                                  QStringLiteral("7")}));
    std::set<int> numbers;
    int drawn = 0;
    for (auto& w : workers) {
        ASSERT_TRUE(w->waitForStarted());
        // The limit is ten minutes for one process. The others go on running meanwhile, so waiting
        // for them in turn does not make them draw in turn.
        ASSERT_TRUE(w->waitForFinished(600000));
        EXPECT_EQ(w->exitCode(), 0) << w->readAllStandardError().toStdString();
        const QList<QByteArray> lines = w->readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            // Splitting at the line breaks leaves an empty piece after the last one; toInt would
            // turn it into a false number 0.
            if (line.isEmpty())
                continue;
            // The set drops duplicates while drawn counts lines. Both must reach 8000, and with 1
            // as the lowest and 8000 as the highest number there can be neither a repeat nor a
            // gap.
            numbers.insert(line.toInt());
            ++drawn;
        }
    }
    EXPECT_EQ(drawn, kProcesses * kEach);
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kProcesses * kEach));
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), kProcesses * kEach);
    EXPECT_EQ(scalar(QStringLiteral("SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 7")),
              kProcesses * kEach);
}

CBP_GNLIBRE_INSTANTIATE(CountersTest);

} // namespace
