// The data layer's ODBC path through real drivers with DSN-less connection strings: the test
// PostgreSQL through psqlODBC and a SQLite file through the SQLite ODBC driver. The binding,
// marker, error, cached-update and transaction cases of the native suites, every parameter
// type, dates and money.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "dbcases.h"
#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "schema/schema.h"
#include "support/testenv.h"

namespace {

using testenv::OdbcTarget;

class OdbcQuery : public ::testing::TestWithParam<OdbcTarget> {
protected:
    void SetUp() override
    {
        CBP_REQUIRE_ODBC(GetParam());
        const bool pg = GetParam() == OdbcTarget::PG;
        db.setDriverID(QStringLiteral("ODBC"));
        db.setConnectionParams(testenv::odbcParams(
            GetParam(), pg ? testenv::createPgDatabase(QStringLiteral("hostodbc"))
                           : dir.filePath(QStringLiteral("odbc.db"))));
        db.open();
        QSqlDatabase qdb = db.qtDatabase();
        schema::applySchema(qdb, pg ? schema::Dialect::PostgreSQL : schema::Dialect::SQLite);
    }
    QTemporaryDir dir;
    SDatabase db;
};

TEST_P(OdbcQuery, TypedBindingRoundTrip)
{
    // The SQLite ODBC driver reports CHAR columns as VARCHAR.
    dbcases::typedBindingRoundTrip(db, GetParam() == OdbcTarget::PG ? ftFixedChar : ftString);
}
TEST_P(OdbcQuery, RepeatedMarkersBindByName)
{
    dbcases::repeatedMarkersBindByName(db);
}
TEST_P(OdbcQuery, UnassignedMarkerRaises)
{
    dbcases::unassignedMarkerRaises(db);
}
TEST_P(OdbcQuery, DriverErrorFollowsColon)
{
    dbcases::driverErrorFollowsColon(db);
}
TEST_P(OdbcQuery, CachedUpdatesKeepFailedRow)
{
    dbcases::cachedUpdatesKeepFailedRow(db);
}
TEST_P(OdbcQuery, CachedUpdatesOverLimit)
{
    dbcases::cachedUpdatesOverLimitApplyNothing(db);
}
TEST_P(OdbcQuery, TransactionRollsBack)
{
    dbcases::transactionRollsBack(db);
}
TEST_P(OdbcQuery, RefusedCommitEndsTransaction)
{
    dbcases::refusedCommitEndsTransaction(db);
}

// Every type a parameter takes, bound by name and read back with its field type: the ends of
// the integer ranges, money to the ten-thousandth, dates with and without a time, before 1900
// and with milliseconds, text beyond the BMP and a long memo, and Null.
TEST_P(OdbcQuery, EveryParameterTypeRoundTrips)
{
    db.execSQL(QStringLiteral("CREATE TABLE T_ODBC (K INTEGER, S SMALLINT, I INTEGER, L BIGINT, "
                              "F DOUBLE PRECISION, M NUMERIC(19,4), V VARCHAR(20), T TEXT, "
                              "D TIMESTAMP)"));
    const QString memo = QString(5000, u'x') + QStringLiteral("ñ");
    const struct Row {
        int key;
        int s;
        int i;
        qint64 l;
        double f;
        rtl::Currency m;
        const char* v;
        TDateTime d;
    } rows[] = {
        {1, -32768, -2147483647 - 1, -9007199254740993LL, -1e-300, rtl::Currency::fromScaled(-1),
         "", rtl::encodeDate(1850, 6, 15)},
        {2, 32767, 2147483647, 9007199254740993LL, 1234.5625,
         rtl::Currency::fromScaled(1234567891234LL), "Añoñ 'x' \xF0\x9F\x98\x80",
         rtl::encodeDate(2024, 2, 29) + rtl::encodeTime(23, 59, 59, 999)},
        {3, 0, 0, 0, 0.1, rtl::Currency::fromScaled(5), "a;b", rtl::encodeDate(2000, 1, 1)},
    };
    SQuery ins;
    ins.setConnection(&db);
    ins.sql() << "INSERT INTO T_ODBC (K, S, I, L, F, M, V, T, D)"
              << "VALUES (:PK, :PS, :PI, :PL, :PF, :PM, :PV, :PT, :PD)";
    for (const Row& r : rows) {
        ins.paramByName("PK").setAsInteger(r.key);
        ins.paramByName("PS").setAsSmallInt(r.s);
        ins.paramByName("PI").setAsInteger(r.i);
        ins.paramByName("PL").setAsLargeInt(r.l);
        ins.paramByName("PF").setAsFloat(r.f);
        ins.paramByName("PM").setAsCurrency(r.m);
        ins.paramByName("PV").setAsString(QString::fromUtf8(r.v));
        ins.paramByName("PT").setAsMemo(memo);
        if (r.key == 3)
            ins.paramByName("PD").setAsDate(r.d);
        else
            ins.paramByName("PD").setAsDateTime(r.d);
        ins.execSQL();
        EXPECT_EQ(ins.rowsAffected(), 1);
    }
    SQuery nulls;
    nulls.setConnection(&db);
    nulls.sql() << "INSERT INTO T_ODBC (K, S, I, L, F, M, V, T, D)"
                << "VALUES (4, :PS, :PI, :PL, :PF, :PM, :PV, :PT, :PD)";
    for (const char* p : {"PS", "PI", "PL", "PF", "PM", "PV", "PT", "PD"})
        nulls.paramByName(p).setValue(rtl::Variant::null());
    nulls.execSQL();

    SQuery q;
    q.setConnection(&db);
    q.sql() << "SELECT K, S, I, L, F, M, V, T, D FROM T_ODBC WHERE K <= :PK ORDER BY K";
    q.paramByName("PK").setAsInteger(4);
    q.open();
    ASSERT_EQ(q.recordCount(), 4);
    const struct {
        const char* name;
        TFieldType type;
    } types[] = {{"S", ftSmallint}, {"I", ftInteger}, {"L", ftLargeint}, {"F", ftFloat},
                 {"V", ftString},   {"T", ftMemo},    {"D", ftDateTime}};
    for (const auto& t : types)
        EXPECT_EQ(q.fieldByName(t.name)->dataType(), t.type) << t.name;
    EXPECT_EQ(q.fieldByName("V")->size(), 20);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(q.fieldByName("S")->asInteger(), r.s);
        EXPECT_EQ(q.fieldByName("I")->asInteger(), r.i);
        EXPECT_EQ(q.fieldByName("L")->asLargeInt(), r.l);
        EXPECT_EQ(q.fieldByName("F")->asFloat(), r.f);
        EXPECT_EQ(q.fieldByName("M")->asCurrency(), r.m);
        EXPECT_EQ(q.fieldByName("V")->asString(), QString::fromUtf8(r.v));
        EXPECT_EQ(q.fieldByName("T")->asString(), memo);
        EXPECT_NEAR(q.fieldByName("D")->asDateTime(), r.d, 0.5 / rtl::kMsecsPerDay);
        q.next();
    }
    for (const char* f : {"S", "I", "L", "F", "M", "V", "T", "D"})
        EXPECT_TRUE(q.fieldByName(f)->isNull()) << f;

    // A date-time bound as a parameter finds its row again.
    SQuery when;
    when.setConnection(&db);
    when.sql() << "SELECT K FROM T_ODBC WHERE D = :PD";
    when.paramByName("PD").setAsDateTime(rows[1].d);
    when.open();
    ASSERT_EQ(when.recordCount(), 1);
    EXPECT_EQ(when.fieldByName("K")->asInteger(), 2);
}

// What the settings hold reaches the driver as values, never as attributes of their own; a
// missing driver name and an unknown driver are refused with the data layer's text.
TEST_P(OdbcQuery, ConnectionFailuresSayWhy)
{
    SDatabase none;
    none.setDriverID(QStringLiteral("ODBC"));
    try {
        none.open();
        ADD_FAILURE() << "opened without a driver";
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("ODBC_DRIVER")))
            << e.message().toStdString();
    }
    SDatabase unknown;
    unknown.setDriverID(QStringLiteral("ODBC"));
    unknown.setParam(QStringLiteral("ODBC_DRIVER"), QStringLiteral("No Existe"));
    try {
        unknown.open();
        ADD_FAILURE() << "opened with a driver that is not installed";
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_TRUE(e.message()
                        .startsWith(QStringLiteral("Error al conectar con la base de datos: ")))
            << e.message().toStdString();
    }
    EXPECT_FALSE(unknown.connected());
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcQuery, ::testing::Values(OdbcTarget::PG, OdbcTarget::SQLite),
                         [](const auto& paramInfo) {
                             return paramInfo.param == OdbcTarget::PG ? std::string("psqlODBC")
                                                                      : std::string("SQLiteODBC");
                         });

} // namespace
