// Which selections are the same disbursement: the criteria as a set, whatever their spelling,
// spacing, order or repetition; the company, the date and the amount apart.
#include <gtest/gtest.h>

#include "appserver/services/process/identity.h"
#include "rtl/datetime.h"

namespace {

using appserver::process::makeIdentity;

// The criteria are appended as they are, so each must bring its own leading space and AND; an
// empty string leaves just the fixed condition.
QString base(const QString& criteria)
{
    return QStringLiteral("SELECT * FROM BP_EMPRE WHERE EST_PRES = 'A'") + criteria;
}

// Runs the whole path, from SQL text through the parser to the identity's hash. The defaults fix
// company, day and amount, so two calls that pass only criteria can differ in nothing else.
QString hashOf(const QString& criteria, qint16 company = 1, int day = 30, qint64 scaled = 10000)
{
    return makeIdentity(company, rtl::encodeDate(2024, 6, day), rtl::Currency::fromScaled(scaled),
                        protocol::selection::parseLoanSelection(base(criteria)))
        .hash();
}

struct Pair {
    // Becomes the last part of the gtest name, so it must be unique and hold only letters, digits
    // or underscores.
    const char* name;
    const char* a;
    const char* b;
    bool same;
};

class SelectionIdentity : public ::testing::TestWithParam<Pair> {};

TEST_P(SelectionIdentity, SameOrNot)
{
    const Pair& p = GetParam();
    // Comparing the equality with the expected flag lets one assertion serve both kinds of pair,
    // those that must match and those that must differ.
    EXPECT_EQ(hashOf(QString::fromUtf8(p.a)) == hashOf(QString::fromUtf8(p.b)), p.same)
        << p.a << " | " << p.b;
}

// Keywords and column names ignore case, but text literals keep theirs: 'a1' and 'A1' differ.
// Slashed dates read day first, so '01/02/2024' is 1 February. An OR inside parentheses stays one
// criterion; splitting it into two ANDed ones gives another identity.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionIdentity,
    ::testing::Values(
        Pair{"Spacing", " AND NUM_CUOT > 2", "\n AND   NUM_CUOT>2", true},
        Pair{"Case", " AND NUM_CUOT > 2", " and num_cuot > 2", true},
        Pair{"Order", " AND NUM_CUOT > 2 AND COD_PRES = 3", " AND COD_PRES = 3 AND NUM_CUOT > 2",
             true},
        Pair{"Duplicate", " AND NUM_CUOT > 2", " AND NUM_CUOT > 2 AND NUM_CUOT > 2", true},
        Pair{"SignedLiteral", " AND NUM_CUOT > 2", " AND NUM_CUOT > +2", true},
        Pair{"FloatSpelling", " AND SAL_PRES > 1000", " AND SAL_PRES > 1000.00", true},
        Pair{"DateSpelling", " AND FEC_DESE >= '01/02/2024'", " AND FEC_DESE >= '2024-02-01'",
             true},
        Pair{"DateWithoutZeros", " AND FEC_DESE >= '1/2/2024'", " AND FEC_DESE >= '2024-02-01'",
             true},
        Pair{"OrderByIgnored", " AND NUM_CUOT > 2", " AND NUM_CUOT > 2 ORDER BY COD_EMPL DESC",
             true},
        Pair{"Parentheses", " AND NUM_CUOT > 2", " AND (NUM_CUOT > 2)", true},
        Pair{"OtherValue", " AND NUM_CUOT > 2", " AND NUM_CUOT > 3", false},
        Pair{"OtherOperator", " AND NUM_CUOT > 2", " AND NUM_CUOT >= 2", false},
        Pair{"OtherColumn", " AND NUM_CUOT > 2", " AND PLZ_PRES > 2", false},
        Pair{"MoreCriteria", " AND NUM_CUOT > 2", " AND NUM_CUOT > 2 AND COD_PRES = 3", false},
        Pair{"NoneAgainstSome", "", " AND NUM_CUOT > 2", false},
        Pair{"TextCase", " AND NRO_CONT = 'a1'", " AND NRO_CONT = 'A1'", false},
        Pair{"TextQuote", " AND NRO_CONT = 'it''s'", " AND NRO_CONT = 'it''s'", true},
        Pair{"LiteralLikeMarker", " AND NRO_CONT = ':SEL1'", " AND NRO_CONT = 'x'", false},
        Pair{"OrGroupsKept", " AND (NUM_CUOT = 1 OR NUM_CUOT = 2)",
             " AND (NUM_CUOT = 1) AND (NUM_CUOT = 2)", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DisbursementIdentity, CompanyDateAndAmountAreParts)
{
    const QString c = QStringLiteral(" AND NUM_CUOT > 2");
    // Shows that the hash is repeatable; without this, a hash that changed on every call would
    // also satisfy the inequalities below.
    EXPECT_EQ(hashOf(c), hashOf(c));
    EXPECT_NE(hashOf(c, 1), hashOf(c, 2));
    EXPECT_NE(hashOf(c, 1, 30), hashOf(c, 1, 29));
    // The amounts differ by a single scaled unit, the smallest step the type can hold.
    EXPECT_NE(hashOf(c, 1, 30, 10000), hashOf(c, 1, 30, 10001));
    // The time of day of the process date is not part of it.
    const auto day = protocol::selection::parseLoanSelection(base(c));
    // Adding 0.75 of a day moves the process date to 18:00 on the same 30 June, and the hash must
    // stay equal.
    EXPECT_EQ(makeIdentity(1, rtl::encodeDate(2024, 6, 30) + 0.75, rtl::Currency::fromInt(1), day)
                  .hash(),
              makeIdentity(1, rtl::encodeDate(2024, 6, 30), rtl::Currency::fromInt(1), day).hash());
}

} // namespace
