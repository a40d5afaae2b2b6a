// Every variant type code, nested arrays and by-reference arguments travel to the server and
// back unchanged (type and value), through SDCOMConnection and TestEcho.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "server_fixture.h"

namespace {

using rtl::Variant;

// Same type code and same value, arrays element by element (NaN equals NaN).
void expectSame(const Variant& want, const Variant& got, const std::string& where)
{
    // The type comes first because the accessors below are chosen from want's type alone. A failed
    // ASSERT leaves only this call: the caller goes on with its next element or case.
    ASSERT_EQ(want.type(), got.type()) << where;
    if (want.isArray()) {
        // Equal bounds make every index of the loop valid in both arrays. Arrays need not start at
        // 0: one that starts at 5 with two elements is compared at 5 and 6, and an empty one (0 to
        // -1) skips the loop.
        ASSERT_EQ(want.arrayLowBound(), got.arrayLowBound()) << where;
        ASSERT_EQ(want.arrayHighBound(), got.arrayHighBound()) << where;
        for (int i = want.arrayLowBound(); i <= want.arrayHighBound(); ++i)
            expectSame(want.at(i), got.at(i), where + "[" + std::to_string(i) + "]");
        return;
    }
    switch (want.baseType()) {
    // These carry no value, so the type check above is the whole comparison.
    case rtl::varEmpty:
    case rtl::varNull:
        return;
    case rtl::varSingle:
    case rtl::varDouble:
    case rtl::varDate: {
        // Through the Qt bridge: toDouble() refuses NaN and infinities.
        const double a = want.baseType() == rtl::varDate ? want.toDate()
                                                         : want.toQVariant().toDouble();
        const double b = got.baseType() == rtl::varDate ? got.toDate()
                                                        : got.toQVariant().toDouble();
        // NaN is unequal even to itself, so EXPECT_EQ would fail on a correct round trip. Other
        // values must match exactly, without a tolerance.
        if (std::isnan(a))
            EXPECT_TRUE(std::isnan(b)) << where;
        else
            EXPECT_EQ(a, b) << where;
        return;
    }
    case rtl::varCurrency:
        // Compares the underlying 64-bit integers; going through double would round the extremes
        // and hide a small difference.
        EXPECT_EQ(want.toCurrency().scaled(), got.toCurrency().scaled()) << where;
        return;
    case rtl::varError:
        EXPECT_EQ(want.errorCode(), got.errorCode()) << where;
        return;
    // Compared as text along with the strings, because the largest value, 18446744073709551615,
    // does not fit in the qint64 used by the default branch.
    case rtl::varUInt64:
    case rtl::varOleStr:
    case rtl::varString:
    case rtl::varUString:
        EXPECT_EQ(want.toString(), got.toString()) << where;
        return;
    default:
        // Takes the booleans and the remaining integer types, whose values all fit in a qint64.
        EXPECT_EQ(want.toInt64(), got.toInt64()) << where;
    }
}

// One variant to send; the name ends up in the failure messages to tell which case broke.
struct Case {
    const char* name;
    Variant value;
};

std::vector<Case> cases()
{
    const double inf = std::numeric_limits<double>::infinity();
    // Mostly limits and values that a careless conversion would change. For example 2^53+1 has no
    // exact double and would come back as 9007199254740992, and 1.1f sent as a double would fail
    // the type check. The nested case mixes low bounds of 1 and 5 and puts null and empty inside
    // an inner array.
    return {
        {"empty", Variant()},
        {"null", Variant::null()},
        {"smallint min", Variant::fromSmallint(-32768)},
        {"smallint max", Variant::fromSmallint(32767)},
        {"integer min", Variant(std::numeric_limits<int>::min())},
        {"single", Variant::fromSingle(1.1f)},
        {"double tenth", Variant(0.1)},
        {"double tiny", Variant(5e-324)},
        {"double nan", Variant(std::numeric_limits<double>::quiet_NaN())},
        {"double -inf", Variant(-inf)},
        {"currency min", Variant(rtl::Currency::fromScaled(std::numeric_limits<qint64>::min()))},
        {"currency max", Variant(rtl::Currency::fromScaled(std::numeric_limits<qint64>::max()))},
        {"currency cents", Variant(rtl::Currency::fromScaled(-12345678))},
        {"date with time", Variant::fromDate(45291.999988425923)},
        {"date before 1899", Variant::fromDate(-1.25)},
        {"olestr", Variant::fromOleStr(QStringLiteral("Ñandú \"comillas\"\n"))},
        {"boolean true", Variant(true)},
        {"boolean false", Variant(false)},
        {"error: omitted parameter", Variant::fromError(qint32(0x80020004u))},
        {"error: zero", Variant::fromError(0)},
        {"shortint", Variant::fromShortInt(-128)},
        {"byte", Variant::fromByte(255)},
        {"word", Variant::fromWord(65535)},
        {"longword", Variant::fromLongWord(4294967295u)},
        {"int64 min", Variant(std::numeric_limits<qint64>::min())},
        {"int64 2^53+1", Variant(qint64(9007199254740993LL))},
        {"uint64 max", Variant::fromUInt64(std::numeric_limits<quint64>::max())},
        {"ansi string", Variant::fromAnsiString(QStringLiteral("CAFÉ"))},
        {"unicode string", Variant(QString::fromUtf8("emoji \xF0\x9F\x98\x80 y \\ barra"))},
        {"empty string", Variant(QString())},
        {"empty array", Variant::createArray(0, -1)},
        {"nested arrays",
         Variant::array({Variant(1),
                         Variant::arrayOf({Variant::fromSmallint(2),
                                           Variant::array({Variant::null(), Variant()}, 5)}),
                         Variant(QStringLiteral("x"))},
                        1)},
    };
}

// The tests share one server and one signed-in connection, created once for the suite. This works
// because each test sends only variants of its own and none signs in again.
class VariantRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new testsrv::TestServer();
        // release() hands ownership to the static pointer, so TearDownTestSuite has to delete it.
        connection = server->connection().release();
        rtl::Variant out;
        QString text;
        ASSERT_EQ(0, testsrv::programLogin(*connection,
                                           testsrv::loginArray("ana", testsrv::kAnaPassword, 1),
                                           out, text))
            << text.toStdString();
    }
    static void TearDownTestSuite()
    {
        // The client goes before the server it is connected to, the reverse of their creation.
        delete connection;
        delete server;
    }
    static testsrv::TestServer* server;
    static hostfw::SDCOMConnection* connection;
};
testsrv::TestServer* VariantRoundTrip::server = nullptr;
hostfw::SDCOMConnection* VariantRoundTrip::connection = nullptr;

TEST_F(VariantRoundTrip, EveryTypeAsResultAndAsArgument)
{
    for (const auto& c : cases()) {
        // A copy, because the call writes the argument back; c.value stays untouched as the
        // reference for both comparisons.
        Variant arg = c.value;
        const Variant result = connection->appServer().call(QStringLiteral("TestEcho"), arg);
        expectSame(c.value, result, std::string(c.name) + " (result)");
        expectSame(c.value, arg, std::string(c.name) + " (argument)");
    }
}

TEST_F(VariantRoundTrip, AllTypesInOneArrayAndManyArguments)
{
    rtl::VariantList all;
    for (const auto& c : cases())
        all.push_back(c.value);
    // The 32 cases get the bounds -3 to 28, so a negative low bound has to survive as well.
    Variant arr = Variant::array(all, -3);
    // The lower-case name reaches the same method as "TestEcho" elsewhere: method names are
    // matched without regard to case.
    const Variant back = connection->appServer().call(QStringLiteral("testecho"), arr);
    expectSame(arr, back, "array");

    QList<Variant*> args;
    std::vector<Variant> values = all;
    // Must iterate by reference: args keeps pointers into values, through which the server's
    // replies are written. For the same reason values must not grow or be reassigned until the
    // comparison is done.
    for (auto& v : values)
        args.push_back(&v);
    connection->call(QStringLiteral("TestEcho"), args);
    for (size_t i = 0; i < all.size(); ++i)
        expectSame(all[i], values[i], "argument " + std::to_string(i));
}

// The echo tests would also pass if arguments were never written back. TestSwap changes its first
// two, so this shows that the new values really arrive.
TEST_F(VariantRoundTrip, ArgumentsComeBackAsTheServerLeftThem)
{
    Variant a(QStringLiteral("primero"));
    Variant b = Variant::fromSmallint(7);
    Variant c = Variant::null();
    const Variant r = connection->appServer().call(QStringLiteral("TestSwap"), a, b, c);
    EXPECT_EQ(3, r.toInt());
    // The type has to change along with the value: a went out as a string and returns as a
    // smallint, while b does the opposite.
    expectSame(Variant::fromSmallint(7), a, "a");
    expectSame(Variant(QStringLiteral("primero")), b, "b");
    expectSame(Variant::null(), c, "c");
}

} // namespace
