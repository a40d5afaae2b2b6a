// Direct connection and queries on the test PostgreSQL cluster: the binding, marker, error and
// cached-update cases of the SQLite suite, on a fresh database with the real schema.
#include <gtest/gtest.h>

#include "dbcases.h"
#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "schema/schema.h"
#include "support/testenv.h"

namespace {

// Each test gets its own connection and its own call to createPgDatabase, so rows and tables left
// by one case don't reach the next.
class PgQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto server = testenv::pgServer();
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so db is not used
        // unopened.
        if (!server.available())
            GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)";
        db.setDriverID("PG");
        db.setParam("SERVER", server.host);
        db.setParam("PORT", QString::number(server.port));
        db.setParam("USER_NAME", server.user);
        db.setParam("DATABASE", testenv::createPgDatabase("hostdata"));
        db.open();
        // The schema goes in through Qt's handle to the connection that db has just opened, so
        // open has to come first.
        QSqlDatabase qdb = db.qtDatabase();
        schema::applySchema(qdb);
    }
    SDatabase db;
};

TEST_F(PgQuery, TypedBindingRoundTrip)
{
    dbcases::typedBindingRoundTrip(db);
}
TEST_F(PgQuery, RepeatedMarkersBindByName)
{
    dbcases::repeatedMarkersBindByName(db);
}
TEST_F(PgQuery, UnassignedMarkerRaises)
{
    dbcases::unassignedMarkerRaises(db);
}
TEST_F(PgQuery, DriverErrorFollowsColon)
{
    dbcases::driverErrorFollowsColon(db);
}
TEST_F(PgQuery, StatementsPreparedOnce)
{
    // The view pg_prepared_statements lists the statements of the session that asks. The count
    // must therefore be read through db itself; a second connection would see its own.
    dbcases::statementsPreparedOnce(db, [this] {
        return db.select("SELECT COUNT(*) FROM pg_prepared_statements").rows[0][0].toInt();
    });
}
TEST_F(PgQuery, CachedUpdatesKeepFailedRow)
{
    dbcases::cachedUpdatesKeepFailedRow(db);
}
TEST_F(PgQuery, CachedUpdatesManyRows)
{
    dbcases::cachedUpdatesManyRows(db);
}
TEST_F(PgQuery, CachedUpdatesOverLimit)
{
    dbcases::cachedUpdatesOverLimitApplyNothing(db);
}
TEST_F(PgQuery, TransactionRollsBack)
{
    dbcases::transactionRollsBack(db);
}
TEST_F(PgQuery, RefusedCommitEndsTransaction)
{
    dbcases::refusedCommitEndsTransaction(db);
}

// The double colon is a cast, and the two uses of :PIN_N make one parameter. With 2 bound, N is 5
// + 2 = 7 and M is 2, so the single value reached both places.
TEST_F(PgQuery, CastsAreNotMarkers)
{
    SQuery q;
    q.setConnection(&db);
    q.sql() << "SELECT '5'::INTEGER + :PIN_N AS N, CAST(:PIN_N AS INTEGER) AS M";
    ASSERT_EQ(q.params().count(), 1);
    q.paramByName("PIN_N").setAsInteger(2);
    q.open();
    EXPECT_EQ(q.fieldByName("N")->asInteger(), 7);
    EXPECT_EQ(q.fieldByName("M")->asInteger(), 2);
}

} // namespace
