// The sign-in throttle on a clock of the test's own: waits, forgetting, the address rate, and
// tables that stay bounded under a flood of made-up keys without clearing a real user's count.
#include <chrono>

#include <gtest/gtest.h>

#include "appserver/core/throttle.h"

namespace {

using appserver::LoginThrottle;
using Millis = std::chrono::milliseconds;
using std::chrono::seconds;

const QString kHere = QStringLiteral("10.0.0.1");
const QString kThere = QStringLiteral("10.0.0.2");

class Throttle : public ::testing::Test {
protected:
    LoginThrottle::Limits limits()
    {
        LoginThrottle::Limits l;
        l.base = Millis(500);
        l.cap = Millis(8000);
        l.forgetAfter = seconds(900);
        l.failuresPerMinute = 5;
        l.maxEntries = 8;
        return l;
    }
    void advance(LoginThrottle::Clock::duration d) { now_ += d; }
    void fail(const QString& user, const QString& address, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            throttle.recordFailure(user, address);
    }
    static QString made(int i) { return QStringLiteral("X%1").arg(i); }

    LoginThrottle::Clock::time_point now_{std::chrono::hours(1)};
    LoginThrottle throttle{limits(), [this] { return now_; }};
};

TEST_F(Throttle, WaitGrowsPerFailureAndIsForgottenAfterTheQuietPeriod)
{
    const Millis expected[] = {Millis(500),  Millis(1000), Millis(2000),
                               Millis(4000), Millis(8000), Millis(8000)};
    for (const Millis e : expected) {
        fail(QStringLiteral("BETO"), kHere);
        EXPECT_EQ(throttle.delayFor(QStringLiteral("BETO"), kHere), e);
        advance(seconds(60)); // each failure starts the quiet period again
    }
    // From elsewhere a quarter of the cap at most; another user not at all.
    EXPECT_EQ(throttle.delayFor(QStringLiteral("BETO"), kThere), Millis(2000));
    EXPECT_EQ(throttle.delayFor(QStringLiteral("ANA"), kHere), Millis(0));

    advance(seconds(840)); // the last failure is exactly 900 s old: still counted
    EXPECT_EQ(throttle.delayFor(QStringLiteral("BETO"), kHere), Millis(8000));
    advance(Millis(1));
    EXPECT_EQ(throttle.delayFor(QStringLiteral("BETO"), kHere), Millis(0));
    fail(QStringLiteral("BETO"), kHere);
    EXPECT_EQ(throttle.delayFor(QStringLiteral("BETO"), kHere), Millis(500)) << "counted anew";

    throttle.recordSuccess(QStringLiteral("BETO"), kHere);
    EXPECT_EQ(throttle.delayFor(QStringLiteral("BETO"), kThere), Millis(0));
}

TEST_F(Throttle, AnAddressPastItsRateIsRefusedForUsersThatFailedThereUntilTheMinuteEnds)
{
    for (int i = 0; i < 4; ++i)
        fail(made(i), kHere);
    EXPECT_FALSE(throttle.refusedAtOnce(made(0), kHere));
    fail(made(4), kHere);
    EXPECT_TRUE(throttle.refusedAtOnce(made(0), kHere));
    EXPECT_FALSE(throttle.refusedAtOnce(QStringLiteral("ANA"), kHere)) << "never failed there";
    EXPECT_FALSE(throttle.refusedAtOnce(made(0), kThere));
    advance(seconds(60));
    EXPECT_TRUE(throttle.refusedAtOnce(made(0), kHere));
    advance(Millis(1));
    EXPECT_FALSE(throttle.refusedAtOnce(made(0), kHere));
}

TEST_F(Throttle, AFloodOfMadeUpNamesIsBoundedAndLeavesRealCountsAlone)
{
    fail(QStringLiteral("BETO"), kHere, 3);
    ASSERT_EQ(throttle.delayFor(QStringLiteral("BETO"), kHere), Millis(2000));
    for (int i = 0; i < 200; ++i) {
        fail(made(i), kThere);
        const auto sizes = throttle.sizes();
        ASSERT_LE(sizes.users, 8u) << i;
        ASSERT_LE(sizes.pairs, 8u) << i;
    }
    EXPECT_EQ(throttle.delayFor(QStringLiteral("BETO"), kHere), Millis(2000)) << "count kept";
    // The tables are full of live entries: a key without one is throttled from the start.
    EXPECT_EQ(throttle.delayFor(QStringLiteral("ANA"), kHere), Millis(8000));
    EXPECT_EQ(throttle.delayFor(made(150), kThere), Millis(8000));
    EXPECT_FALSE(throttle.refusedAtOnce(QStringLiteral("ANA"), kHere));

    // Once the first entries are forgotten they make room: newcomers count from zero again.
    advance(seconds(901));
    EXPECT_EQ(throttle.delayFor(QStringLiteral("ANA"), kHere), Millis(0));
    fail(QStringLiteral("ANA"), kHere);
    EXPECT_EQ(throttle.delayFor(QStringLiteral("ANA"), kHere), Millis(500));
    EXPECT_LE(throttle.sizes().users, 8u);
}

TEST_F(Throttle, AFloodOfMadeUpAddressesIsBoundedAndKeepsARealAddressPastItsRate)
{
    fail(QStringLiteral("BETO"), kHere, 5);
    ASSERT_TRUE(throttle.refusedAtOnce(QStringLiteral("BETO"), kHere));
    for (int i = 0; i < 200; ++i) {
        fail(QStringLiteral("ANA"), QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256));
        ASSERT_LE(throttle.sizes().addresses, 8u) << i;
        ASSERT_LE(throttle.sizes().pairs, 8u) << i;
    }
    EXPECT_TRUE(throttle.refusedAtOnce(QStringLiteral("BETO"), kHere)) << "rate kept";
    EXPECT_EQ(throttle.delayFor(QStringLiteral("BETO"), kHere), Millis(8000));
    // A new address while the table is full: throttled, not refused (nobody failed from it).
    EXPECT_EQ(throttle.delayFor(QStringLiteral("CARLA"), QStringLiteral("10.9.9.9")), Millis(8000));
    EXPECT_FALSE(throttle.refusedAtOnce(QStringLiteral("CARLA"), QStringLiteral("10.9.9.9")));
}

TEST(ThrottleWithoutDelay, ABaseOfZeroNeverWaitsEvenWhenFull)
{
    LoginThrottle::Limits l;
    l.base = Millis(0);
    l.maxEntries = 2;
    LoginThrottle::Clock::time_point now{std::chrono::hours(1)};
    LoginThrottle throttle(l, [&now] { return now; });
    for (int i = 0; i < 10; ++i)
        throttle.recordFailure(QStringLiteral("U%1").arg(i), kHere);
    EXPECT_EQ(throttle.delayFor(QStringLiteral("ANA"), kHere), Millis(0));
}

} // namespace
