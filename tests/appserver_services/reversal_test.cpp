// Preview and reversal against the real server on SQLite and PostgreSQL. Random loans (each
// with its own amount, balance and capital, some with an instalment and a process date, some
// without) take a disbursement and its reversal: every table is then as it was before the run,
// the audit columns and the rows that record the two aside. With a later payment on some loans
// (a run on a later date, or a balance changed by hand) those are refused and the others set
// back. The preview of a disbursement is what its run then writes, loan by loan, and leaves
// every table as it was. CBP_REVERSAL_CASES sets the number of random cases (4 by default).
#include <random>

#include <QSqlQuery>

#include <gtest/gtest.h>

#include "rtl/datetime.h"
#include "run_fixture.h"
#include "services_fixture.h"

using svctest::count;
using svctest::exec;

namespace {

constexpr double kEva = 88000021;
constexpr int kLoans = 40;

int cases()
{
    const int n = qEnvironmentVariableIntValue("CBP_REVERSAL_CASES");
    return n > 0 ? n : 4;
}

class ReversalTest : public svctest::OnBackend {
protected:
    void SetUp() override
    {
        svctest::OnBackend::SetUp();
        if (!srv)
            return;
        runtest::addEmployee(srv->db(), 1, kEva, QStringLiteral("EVA"), QStringLiteral("REVES"));
    }

    // kLoans random loans from `first`: distinct amount, balance and capital; every other one
    // with an instalment and a process date, the rest with both Null.
    void addRandomLoans(int first, std::mt19937& random)
    {
        std::uniform_real_distribution<double> cents(0, 1);
        for (int i = 0; i < kLoans; ++i) {
            const int loan = first + i;
            const double balance = std::round((1000 + i * 137.0 + cents(random) * 100) * 100) / 100;
            runtest::addLoan(srv->db(), {loan, kEva, "2024-01-15", 12 + i % 13, double(i % 5),
                                         balance + 5000 + i * 3.17, balance,
                                         balance - 200 - i * 1.11, 0.005 + (i % 7) * 0.002});
            if (i % 2 == 0)
                exec(srv->db(),
                     QStringLiteral("UPDATE BP_EMPRE SET VAL_CUOT = ?, FEC_PROC = ? WHERE "
                                    "COD_EMPR = 1 AND RMT_PRES = ?"),
                     {123.45 + i, QStringLiteral("2024-02-%1 00:00:00").arg(10 + i % 15), loan});
            else
                exec(srv->db(),
                     QStringLiteral("UPDATE BP_EMPRE SET VAL_CUOT = NULL, FEC_PROC = NULL WHERE "
                                    "COD_EMPR = 1 AND RMT_PRES = ?"),
                     {loan});
        }
    }

    // What the test compares: every table, without the rows that record the run and the
    // reversal (their movements, records, registry and log rows) and the sign-ins.
    runtest::Snapshot tables(int run, const std::vector<int>& ids)
    {
        QStringList list;
        for (int id : ids)
            list << QString::number(id);
        const QString notOurs =
            list.isEmpty()
                ? QStringLiteral("1 = 1")
                : QStringLiteral("RMT_DESE IS NULL OR RMT_DESE NOT IN (%1)").arg(list.join(u','));
        return runtest::snapshot(
            srv->db(),
            {{QStringLiteral("BP_MVDES"), notOurs},
             {QStringLiteral("BP_DESEM"),
              list.isEmpty() ? QStringLiteral("1 = 1")
                             : QStringLiteral("RMT_DESE NOT IN (%1)").arg(list.join(u','))},
             {QStringLiteral("GN_RGPRO"), QStringLiteral("RMT_IPRO <> %1").arg(run)},
             {QStringLiteral("GN_DLOGE"), QStringLiteral("RMT_LOGP <> %1").arg(run)},
             {QStringLiteral("GN_SESIO"), QStringLiteral("-")}});
    }

    int idOf(const rtl::Variant& out) { return out.at(out.arrayLowBound() + 5).toInt(); }
};

TEST_P(ReversalTest, ARunAndItsReversalLeaveEveryTableAsItWas)
{
    std::mt19937 random(19u + unsigned(GetParam()));
    int trials = 0;
    for (int c = 0; c < cases(); ++c) {
        SCOPED_TRACE(c);
        const int first = 710000 + c * 100;
        addRandomLoans(first, random);
        const TDateTime day = rtl::encodeDate(2024, 3 + c % 9, 1 + c % 27);
        const auto amount =
            rtl::Currency::fromScaled(std::uniform_int_distribution<qint64>(10000,
                                                                            99999999)(random));
        auto s = runtest::signIn(srv->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
        const auto before = tables(s.run, {});

        rtl::Variant out;
        QString text;
        ASSERT_EQ(0,
                  runtest::procesar(*s.connection,
                                    runtest::dataIn(1, s.run,
                                                    runtest::loanRange(first, first + kLoans - 1),
                                                    day, amount),
                                    &out, &text))
            << text.toStdString();
        const int run = idOf(out);
        ASSERT_EQ(0, runtest::reversar(*s.connection, 1, s.run, run, &out, &text))
            << text.toStdString();
        const int reversal = idOf(out);
        EXPECT_EQ(out.at(2).toInt(), kLoans);
        EXPECT_EQ(before, tables(s.run, {run, reversal}));
        ++trials;

        // Each movement reversed once, each reversal row linked to it.
        EXPECT_EQ(count(srv->db(),
                        QStringLiteral("SELECT COUNT(*) FROM BP_MVDES m JOIN BP_MVDES r ON "
                                       "r.RMT_MORI = m.RMT_MOVI WHERE m.RMT_DESE = ? AND "
                                       "m.EST_MOVI = 'R' AND r.EST_MOVI = 'X' AND r.RMT_DESE = ?"),
                        {run, reversal}),
                  kLoans);
        // Again: nothing more is reversed.
        ASSERT_EQ(0, runtest::reversar(*s.connection, 1, s.run, run, &out, &text))
            << text.toStdString();
        EXPECT_EQ(out.at(2).toInt(), 0);
        EXPECT_EQ(before, tables(s.run, {run, reversal, idOf(out)}));
        // The identity no longer blocks the same disbursement, and the loans take it again.
        ASSERT_EQ(0,
                  runtest::procesar(*s.connection,
                                    runtest::dataIn(1, s.run,
                                                    runtest::loanRange(first, first + kLoans - 1),
                                                    day, amount),
                                    &out, &text))
            << text.toStdString();
        EXPECT_EQ(out.at(1).toInt(), 0) << "a loan was refused the second time";
        EXPECT_EQ(out.at(2).toInt(), kLoans);
    }
    std::cout << "[ reversal ] " << trials << " random cases of " << kLoans << " loans\n";
}

// A run, then a payment on some loans: a run on a later date over a part of them, and a
// balance changed by hand on one more. Those are refused with the reason; the rest restored.
TEST_P(ReversalTest, LoansThatMovedSinceAreRefusedTheOthersRestored)
{
    std::mt19937 random(23u + unsigned(GetParam()));
    for (int c = 0; c < cases(); ++c) {
        SCOPED_TRACE(c);
        const int first = 720000 + c * 100;
        addRandomLoans(first, random);
        const TDateTime day = rtl::encodeDate(2024, 5, 10 + c);
        auto s = runtest::signIn(srv->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
        rtl::Variant out;
        QString text;
        ASSERT_EQ(0,
                  runtest::procesar(*s.connection,
                                    runtest::dataIn(1, s.run,
                                                    runtest::loanRange(first, first + kLoans - 1),
                                                    day, rtl::Currency::fromInt(250)),
                                    &out, &text));
        const int run = idOf(out);
        const int from = first + std::uniform_int_distribution<int>(0, kLoans - 10)(random);
        const int to = from + std::uniform_int_distribution<int>(0, 8)(random);
        ASSERT_EQ(0, runtest::procesar(*s.connection,
                                       runtest::dataIn(1, s.run, runtest::loanRange(from, to),
                                                       day + 31, rtl::Currency::fromInt(9)),
                                       &out, &text));
        const int byHand = to + 1 < first + kLoans ? to + 1 : first;
        exec(srv->db(),
             QStringLiteral("UPDATE BP_EMPRE SET SAL_PRES = SAL_PRES - 1 WHERE COD_EMPR = 1 AND "
                            "RMT_PRES = ?"),
             {byHand});
        std::map<int, runtest::LoanRow> moved;
        for (int loan = from; loan <= to; ++loan)
            moved[loan] = runtest::readLoan(srv->db(), loan);
        moved[byHand] = runtest::readLoan(srv->db(), byHand);

        EXPECT_EQ(1, runtest::reversar(*s.connection, 1, s.run, run, &out, &text));
        EXPECT_EQ(out.at(1).toInt(), int(moved.size())) << text.toStdString();
        EXPECT_EQ(count(srv->db(),
                        QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ? AND "
                                       "TXT_ERRO LIKE '%tiene un movimiento posterior%'"),
                        {s.run}),
                  to - from + 1);
        EXPECT_EQ(count(srv->db(),
                        QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ? AND "
                                       "TXT_ERRO LIKE '%cambió después del desembolso%'"),
                        {s.run}),
                  1);
        for (const auto& [loan, row] : moved) {
            const auto now = runtest::readLoan(srv->db(), loan);
            EXPECT_EQ(now.balance, row.balance) << loan;
            EXPECT_EQ(now.instalment, row.instalment) << loan;
        }
        // The others stand as before the run: no standing movement of it is left for them.
        EXPECT_EQ(count(srv->db(),
                        QStringLiteral("SELECT COUNT(*) FROM BP_MVDES WHERE RMT_DESE = ? AND "
                                       "EST_MOVI = 'V'"),
                        {run}),
                  int(moved.size()));
    }
}

// The preview says what the run then writes, and writes nothing itself.
TEST_P(ReversalTest, ThePreviewIsWhatTheRunWrites)
{
    std::mt19937 random(29u + unsigned(GetParam()));
    const int first = 730000;
    addRandomLoans(first, random);
    exec(srv->db(), QStringLiteral("UPDATE BP_EMPRE SET CUO_PAGA = NUM_CUOT WHERE RMT_PRES = ?"),
         {first + 3}); // refused: no instalments left
    auto s = runtest::signIn(srv->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
    const TDateTime day = rtl::encodeDate(2024, 7, 7);
    const auto amount = rtl::Currency::fromScaled(1234567);
    // Paid on this date already by another disbursement: refused in the preview as in the run.
    rtl::Variant out;
    QString text;
    ASSERT_EQ(0, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run, runtest::loanRange(first, first + 1),
                                                   day, rtl::Currency::fromInt(1)),
                                   &out, &text));
    const auto before = runtest::snapshot(srv->db());
    const auto rows = runtest::preview(*s.connection, 1,
                                       runtest::loanRange(first, first + kLoans - 1), day, amount);
    EXPECT_EQ(before, runtest::snapshot(srv->db())) << "the preview wrote something";
    ASSERT_EQ(int(rows.size()), kLoans);
    ASSERT_EQ(1, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run,
                                                   runtest::loanRange(first, first + kLoans - 1),
                                                   day, amount),
                                   &out, &text));
    int refused = 0;
    for (const auto& r : rows) {
        const int loan = r.at(QStringLiteral("RMT_PRES")).toInt();
        SCOPED_TRACE(loan);
        const auto after = runtest::readLoan(srv->db(), loan);
        if (r.at(QStringLiteral("EST_PREV")).toString() == QLatin1String("A")) {
            EXPECT_EQ(after.amount, r.at(QStringLiteral("VAL_PRNU")).toDouble());
            EXPECT_EQ(after.balance, r.at(QStringLiteral("SAL_PRNU")).toDouble());
            EXPECT_EQ(after.capital, r.at(QStringLiteral("SAL_CANU")).toDouble());
            EXPECT_EQ(after.instalment, r.at(QStringLiteral("VAL_CUNU")).toDouble());
        } else {
            ++refused;
            const QString reason = r.at(QStringLiteral("TXT_MOTI")).toString();
            EXPECT_EQ(count(srv->db(),
                            QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ? "
                                           "AND TXT_ERRO LIKE ?"),
                            {s.run, QString(QStringLiteral("%") + reason + u'%')}),
                      1)
                << reason.toStdString();
        }
    }
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(out.at(1).toInt(), 3);
}

// Refusals: no such disbursement, a reversal itself, another company.
TEST_P(ReversalTest, WhatCannotBeReversedIsRefusedInWords)
{
    auto s = runtest::signIn(srv->computerName(), QStringLiteral("DEMO"), svctest::kPassword);
    const struct {
        int company, id;
        const char* text;
    } cases[] = {{1, 99999999, "no existe en la empresa 1"},
                 {77, 1, "no tiene acceso a la empresa 77"}};
    for (const auto& c : cases) {
        QString text;
        EXPECT_EQ(1, runtest::reversar(*s.connection, c.company, s.run, c.id, nullptr, &text));
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.text))) << text.toStdString();
    }
    const int first = 740000;
    std::mt19937 random(31);
    addRandomLoans(first, random);
    rtl::Variant out;
    QString text;
    ASSERT_EQ(0, runtest::procesar(*s.connection,
                                   runtest::dataIn(1, s.run, runtest::loanRange(first, first + 4),
                                                   rtl::encodeDate(2024, 8, 1),
                                                   rtl::Currency::fromInt(5)),
                                   &out, &text));
    ASSERT_EQ(0, runtest::reversar(*s.connection, 1, s.run, idOf(out), &out, &text));
    EXPECT_EQ(1, runtest::reversar(*s.connection, 1, s.run, idOf(out), nullptr, &text));
    EXPECT_TRUE(text.contains(QStringLiteral("una reversión no se reversa"))) << text.toStdString();
}

SVC_INSTANTIATE(ReversalTest);

} // namespace
