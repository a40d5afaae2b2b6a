// The arithmetic of one loan in a run: cents rounded half away from zero as decimals round,
// the annuity and the straight division, and the checks in their order.
#include <gtest/gtest.h>

#include "appserver/services/process/loan_math.h"

using namespace appserver::process;

namespace {

TEST(LoanMath, CentsRoundHalfAwayFromZeroAsDecimals)
{
    const struct {
        double in, out;
    } cases[] = {
        {2.675, 2.68},   {123.455, 123.46}, {125.505, 125.51},         {1.004999, 1.0},
        {-2.675, -2.68}, {0.0, 0.0},        {84492.1095511, 84492.11}, {1e9 + 0.125, 1e9 + 0.13}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(roundCents(c.in), c.out) << c.in;
}

TEST(LoanMath, AnnuityAndStraightDivision)
{
    EXPECT_DOUBLE_EQ(instalment(800250.5, 10, 0.01), 84492.11);
    EXPECT_DOUBLE_EQ(instalment(1000250.5, 12, 0.015), 91702.96);
    EXPECT_DOUBLE_EQ(instalment(350.5, 3, 0), 116.83);
    EXPECT_DOUBLE_EQ(instalment(1200, 1, 0.02),
                     1224.0); // one instalment left: capital plus a month
}

TEST(LoanMath, ChecksInOrder)
{
    LoanState ok;
    ok.found = ok.active = true;
    ok.disbursed = QStringLiteral("2024-01-15");
    ok.instalments = 12;
    ok.paid = 2;
    ok.amount = 1000;
    ok.balance = ok.capital = 800;
    const auto reason = [](LoanState s) {
        return applyDisbursement(s, 100, QStringLiteral("2024-06-30"), QStringLiteral("30/06/2024"))
            .reason;
    };
    EXPECT_EQ(reason(ok), QString());
    LoanState s = ok;
    s.found = false;
    EXPECT_EQ(reason(s), QStringLiteral("el préstamo ya no existe"));
    s = ok;
    s.active = false;
    EXPECT_EQ(reason(s), QStringLiteral("el préstamo no está activo"));
    s = ok;
    s.disbursed = QStringLiteral("2024-07-01");
    EXPECT_EQ(reason(s), QStringLiteral("la fecha de proceso 30/06/2024 es anterior a la fecha de "
                                        "desembolso 01/07/2024"));
    s.disbursed = QStringLiteral("2024-06-30");
    EXPECT_EQ(reason(s), QString()) << "the same day is not before";
    s = ok;
    s.paid = 12.5;
    EXPECT_EQ(reason(s), QStringLiteral("el préstamo no tiene cuotas pendientes"));
    s = ok;
    s.rate = -0.01;
    EXPECT_EQ(reason(s), QStringLiteral("la tasa mensual del préstamo no es válida"));

    const auto u = *applyDisbursement(ok, 100, QStringLiteral("2024-06-30"), QString()).update;
    EXPECT_EQ(u.amount, 1100);
    EXPECT_EQ(u.balance, 900);
    EXPECT_EQ(u.capital, 900);
    EXPECT_EQ(u.balanceBefore, 800);
    EXPECT_DOUBLE_EQ(u.instalment, 90.0);
}

// Amount, balance and capital all differ, so that each new value shows which column it came
// from; the instalment is of the new capital over the instalments left.
TEST(LoanMath, EachValueGrowsFromItsOwnColumn)
{
    LoanState s;
    s.found = s.active = true;
    s.disbursed = QStringLiteral("2024-01-15");
    s.instalments = 12;
    s.paid = 2;
    s.amount = 1500000;
    s.balance = 900000;
    s.capital = 750000;
    s.rate = 0.01;
    const auto u = *applyDisbursement(s, 250.5, QStringLiteral("2024-06-30"), QString()).update;
    EXPECT_EQ(u.amount, 1500250.5);
    EXPECT_EQ(u.balance, 900250.5);
    EXPECT_EQ(u.capital, 750250.5);
    EXPECT_EQ(u.balanceBefore, 900000);
    // 750,250.50 · 0.01 / (1 − 1.01^−10) = 79,213.0057…
    EXPECT_DOUBLE_EQ(u.instalment, 79213.01);
}

// A standing movement of the loan on the process date stops a second payment, also one
// recorded before disbursements had ids (0).
TEST(LoanMath, AStandingMovementOnTheDateRefuses)
{
    LoanState s;
    s.found = s.active = true;
    s.disbursed = QStringLiteral("2024-01-15");
    s.instalments = 12;
    s.paid = 2;
    s.amount = 1000;
    s.balance = 800;
    s.capital = 700;
    const struct {
        int standing;
        QString reason;
    } cases[] = {
        {-1, QString()},
        {0, QStringLiteral("el préstamo ya tiene un desembolso complementario vigente con fecha "
                           "de proceso 30/06/2024")},
        {7, QStringLiteral("el préstamo ya tiene un desembolso complementario vigente con fecha "
                           "de proceso 30/06/2024 (desembolso 7)")},
    };
    for (const auto& c : cases) {
        s.standing = c.standing;
        const auto o = applyDisbursement(s, 100, QStringLiteral("2024-06-30"),
                                         QStringLiteral("30/06/2024"));
        EXPECT_EQ(o.reason, c.reason) << c.standing;
        EXPECT_EQ(o.update.has_value(), c.reason.isEmpty()) << c.standing;
    }
}

} // namespace
