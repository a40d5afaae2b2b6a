// Calendar arithmetic of TDtmGnLibre: actual and commercial day counts, lenient date
// construction, adding units to dates, month boundaries, the commercial day rules, ranges.
#include <gtest/gtest.h>

#include "gnlibre/UGnLibre.h"
#include "rtl/errors.h"

namespace {

// TDateTime counts days, so these helpers can be added to and subtracted: a whole number is a
// midnight, and a step of one is a calendar day.
TDateTime date(int y, int m, int d)
{
    return rtl::encodeDate(y, m, d);
}

// The time is added as a fraction of a day, so hour 18 is 0.75 and hour 6 is 0.25; the tests on
// truncation rely on those parts.
TDateTime dateTime(int y, int m, int d, int h, int n = 0)
{
    return rtl::encodeDate(y, m, d) + rtl::encodeTime(h, n, 0, 0);
}

// Googletest builds a new fixture for each test, so no test sees a module used by another. The
// tests here call only date and range arithmetic on it and set up no connection.
class CalendarTest : public ::testing::Test {
protected:
    TDtmGnLibre lib;
};

struct DayCountRow {
    TDateTime start, end;
    // The first two counts belong to DiasEntre with "A" and "C", the last two to DiasEntreConsol
    // with the same letters.
    int actual, commercial, consolActual, consolCommercial;
};

// Both ends are counted, so a day paired with itself gives 1. For 2021-01-31 to 2021-02-28 the
// actual count is 28 + 1 = 29; in the commercial calendar both ends become day 30, one 30-day
// month apart, giving 30 + 1 = 31. With the ends reversed by five days, DiasEntre "A" uses the
// distance (5 + 1 = 6), while the other three keep the sign (-5 + 1 = -4). In the last three rows
// the two commercial counters part, as in 360 against 362, so one can't stand in for the other.
TEST_F(CalendarTest, DayCountsInBothCalendarsAndBothCounters)
{
    const DayCountRow rows[] = {
        {date(2021, 1, 1), date(2021, 1, 1), 1, 1, 1, 1},
        {date(2021, 1, 1), date(2021, 12, 31), 365, 360, 365, 360},
        {date(2021, 1, 31), date(2021, 2, 28), 29, 31, 29, 31},
        {date(2021, 2, 1), date(2021, 2, 28), 28, 30, 28, 30},
        {date(2020, 2, 1), date(2020, 2, 28), 28, 28, 28, 28},
        {date(2020, 2, 1), date(2020, 2, 29), 29, 30, 29, 30},
        {date(2021, 2, 28), date(2021, 3, 31), 32, 33, 32, 33},
        {date(2021, 1, 31), date(2021, 3, 31), 60, 61, 60, 61},
        {date(2021, 2, 15), date(2021, 3, 15), 29, 31, 29, 31},
        {date(2021, 3, 15), date(2021, 3, 10), 6, -4, -4, -4},
        {date(2021, 2, 28), date(2022, 2, 27), 365, 360, 365, 362},
        {date(2020, 2, 29), date(2021, 2, 27), 365, 360, 365, 361},
        {date(2021, 2, 28), date(2024, 2, 28), 1096, 1080, 1096, 1082},
    };
    for (const DayCountRow& r : rows) {
        SCOPED_TRACE(testing::Message() << r.start << " .. " << r.end);
        EXPECT_EQ(lib.DiasEntre(r.start, r.end, "A"), r.actual);
        EXPECT_EQ(lib.DiasEntre(r.start, r.end, "C"), r.commercial);
        EXPECT_EQ(lib.DiasEntreConsol(r.start, r.end, "A"), r.consolActual);
        EXPECT_EQ(lib.DiasEntreConsol(r.start, r.end, "C"), r.consolCommercial);
    }
}

// An unrecognised letter gives 0 rather than an exception, and "Comercial" works because only its
// first character matters. A caller can't take 0 as proof of a bad letter, since DiasEntreConsol
// also returns 0 for some reversed spans, as the next test shows.
TEST_F(CalendarTest, OnlyTheFirstUpperCaseLetterSelectsACalendar)
{
    const TDateTime a = date(2021, 1, 1), b = date(2021, 12, 31);
    EXPECT_EQ(lib.DiasEntre(a, b, "c"), 0);
    EXPECT_EQ(lib.DiasEntre(a, b, ""), 0);
    EXPECT_EQ(lib.DiasEntre(a, b, "X"), 0);
    EXPECT_EQ(lib.DiasEntreConsol(a, b, "a"), 0);
    EXPECT_EQ(lib.DiasEntre(a, b, "Comercial"), 360);
    EXPECT_EQ(lib.DiasEntre(a, b, "Actual"), 365);
}

TEST_F(CalendarTest, ActualCountsTreatTheTimeOfDayDifferently)
{
    // DiasEntre drops the part of a day; DiasEntreConsol adds it before truncating.
    const TDateTime start = dateTime(2021, 1, 1, 18);
    const TDateTime end = dateTime(2021, 1, 3, 6); // 1.5 days later
    // The 1.5 days truncate to 1 and the inclusive day makes 2. DiasEntre gives the same answer
    // with the ends swapped because it works on the distance.
    EXPECT_EQ(lib.DiasEntre(start, end, "A"), 2);
    EXPECT_EQ(lib.DiasEntre(end, start, "A"), 2);
    EXPECT_EQ(lib.DiasEntreConsol(start, end, "A"), 2);
    EXPECT_EQ(lib.DiasEntreConsol(end, start, "A"), 0); // trunc(-1.5 + 1)
    // Equal times of day a whole number of days apart count whole days.
    EXPECT_EQ(lib.DiasEntre(dateTime(2021, 1, 1, 10), dateTime(2021, 1, 2, 10), "A"), 2);
    // Ten hours is 10/24 of a day, which has no exact binary form. A difference that came out
    // slightly under 1 would truncate one day short, so both counters must still give 2 here.
    EXPECT_EQ(lib.DiasEntreConsol(dateTime(2021, 1, 1, 10), dateTime(2021, 1, 2, 10), "A"), 2);
}

// The span is 36524 days plus the inclusive one, or 100 * 360 + 1 = 36001 in the commercial
// calendar. Both pass the 16-bit limit of 32767, so each counter must throw with either letter
// instead of wrapping to a wrong number.
TEST_F(CalendarTest, DayCountsBeyondSixteenBitsAreReported)
{
    const TDateTime a = date(1900, 1, 1), b = date(2000, 1, 1); // 36 525 days
    for (const char* kind : {"A", "C"}) {
        SCOPED_TRACE(kind);
        EXPECT_THROW(lib.DiasEntre(a, b, kind), rtl::Exception);
        EXPECT_THROW(lib.DiasEntreConsol(a, b, kind), rtl::Exception);
    }
    // The loop above already demands the exception; this block only pins its text, which carries
    // the function name, the count and the allowed range.
    try {
        lib.DiasEntre(a, b, "A");
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("El número de días excede el rango permitido para "
                                              "la función DiasEntre: 36525 (debe estar entre "
                                              "-32768 y 32767)"));
    }
    // The largest spans that fit are still counted.
    EXPECT_EQ(lib.DiasEntre(date(2000, 1, 1), date(2000, 1, 1) + 32766, "A"), 32767);
    // 91 years of 360 days plus the inclusive day make 32760 + 1, just under the limit.
    EXPECT_EQ(lib.DiasEntre(date(2000, 1, 1), date(2091, 1, 1), "C"), 32761);
}

// The end rule moves the last day of February to 30, so 28 becomes 30 in 2021 but stays 28 in
// 2020. The start rule leaves February alone. Both turn a 31st into 30.
TEST_F(CalendarTest, CommercialDayRules)
{
    struct Row {
        // The date is held as loose parts because 2100-02-29 doesn't exist in the Gregorian
        // calendar and couldn't be built as a TDateTime.
        quint16 y, m, d, endRule, startRule;
    };
    const Row rows[] =
        {
            {2021, 2, 28, 30, 28}, {2020, 2, 28, 28, 28}, {2020, 2, 29, 30, 29},
            {2021, 7, 31, 30, 30}, {2021, 4, 30, 30, 30}, {2021, 7, 15, 15, 15},
            {2100, 2, 29, 30, 29}, // 2100 is a leap year under the library's rule
        };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.y << "-" << r.m << "-" << r.d);
        // The rule writes its result back into its arguments, so it gets copies and the row stays
        // intact.
        quint16 y = r.y, m = r.m, d = r.d;
        lib.ValidarLimFecCalCom(y, m, d);
        EXPECT_EQ(d, r.endRule);
        EXPECT_EQ(y, r.y);
        EXPECT_EQ(m, r.m);
        // The end rule may have changed d, so the copies are taken afresh; otherwise the start
        // rule would be given 30 instead of 28 for 2021-02-28.
        y = r.y, m = r.m, d = r.d;
        lib.ValidarLimFecCalComInic(y, m, d);
        EXPECT_EQ(d, r.startRule);
    }
}

// Divisibility by four decides, so 1900 and 2100 count as leap. This reaches the commercial day
// rules and EncodeDateC, but not UltimoDiaDelMes, which still ends February 2100 on the 28th.
TEST_F(CalendarTest, LeapYearRuleHasNoCenturyException)
{
    EXPECT_TRUE(lib.EsBisiesto(2024));
    EXPECT_TRUE(lib.EsBisiesto(2100));
    EXPECT_TRUE(lib.EsBisiesto(1900));
    EXPECT_FALSE(lib.EsBisiesto(2023));
}

// Months outside 1 to 12 carry into the year: 0 is December of the year before, so -12 is December
// 2019 and -13 is November 2019 when counting from 2021. A day up to 31 that is too long for its
// month falls back to the last day of the month.
TEST_F(CalendarTest, EncodeDateCNormalisesMonthsAndClampsDays)
{
    struct Row {
        qint16 y, m, d;
        TDateTime expected;
    };
    const Row rows[] = {
        {2021, 13, 5, date(2022, 1, 5)},   {2021, 0, 5, date(2020, 12, 5)},
        {2021, -13, 5, date(2019, 11, 5)}, {2021, 25, 5, date(2023, 1, 5)},
        {2021, 2, 30, date(2021, 2, 28)},  {2024, 2, 31, date(2024, 2, 29)},
        {2021, 4, 31, date(2021, 4, 30)},  {2021, 11, 31, date(2021, 11, 30)},
        {2021, 1, 31, date(2021, 1, 31)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.y << "/" << r.m << "/" << r.d);
        EXPECT_EQ(lib.EncodeDateC(r.y, r.m, r.d), r.expected);
    }
    // Clamping doesn't repair every day: 32 in January and 0 in March still fail, as does year 0.
    EXPECT_THROW(lib.EncodeDateC(2021, 1, 32), rtl::EConvertError);
    EXPECT_THROW(lib.EncodeDateC(2021, 3, 0), rtl::EConvertError);
    EXPECT_THROW(lib.EncodeDateC(0, 3, 1), rtl::EConvertError);
    // The library calls 2100 leap, the Gregorian calendar does not.
    EXPECT_THROW(lib.EncodeDateC(2100, 2, 30), rtl::EConvertError);
}

// A unit is accepted in either case: D for days, S for weeks, M for months, and A or Y for years.
// Months and years clamp to the end of a short month. Days and weeks keep the time of day, while
// the month row starting at noon ends at midnight.
TEST_F(CalendarTest, SumaAFechaAddsUnits)
{
    struct Row {
        qint16 amount;
        char unit;
        TDateTime from;
        // The extra day is added before the units. One month from 2021-01-30 goes through January
        // 31 to February 28; adding the day last would give March 1.
        bool plusOneDay;
        TDateTime expected;
    };
    const Row rows[] = {
        {1, 'M', date(2020, 1, 31), false, date(2020, 2, 29)},
        {1, 'M', date(2021, 1, 31), false, date(2021, 2, 28)},
        {1, 'M', date(2021, 3, 31), false, date(2021, 4, 30)},
        {-2, 'M', date(2021, 1, 15), false, date(2020, 11, 15)},
        {1, 'A', date(2020, 2, 29), false, date(2021, 2, 28)},
        {-1, 'Y', date(2020, 2, 29), false, date(2019, 2, 28)},
        {1, 'M', date(2021, 1, 30), true, date(2021, 2, 28)},
        {2, 's', dateTime(2021, 1, 1, 12), false, dateTime(2021, 1, 15, 12)},
        {1, 'm', dateTime(2021, 1, 15, 12), false, date(2021, 2, 15)},
        {-3, 'd', dateTime(2021, 3, 2, 6), false, dateTime(2021, 2, 27, 6)},
        {10, 'D', date(2021, 12, 25), true, date(2022, 1, 5)},
        {30000, 'M', date(2000, 1, 15), false, date(4500, 1, 15)}, // no 16-bit wrap
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.amount << r.unit << " from " << r.from);
        EXPECT_DOUBLE_EQ(lib.SumaAFecha(r.amount, QLatin1Char(r.unit), r.from, r.plusOneDay),
                         r.expected);
    }
}

// SumaAFechaComerc reports the same text as SumaAFecha, including that function's name, so the
// message doesn't tell which of the two was called.
TEST_F(CalendarTest, UnknownUnitIsRejectedByBothAdders)
{
    for (bool commercial : {false, true}) {
        try {
            commercial ? lib.SumaAFechaComerc(1, u'X', date(2021, 1, 1), false, u'C')
                       : lib.SumaAFecha(1, u'X', date(2021, 1, 1), false);
            // Without this line a call that returned normally would let the test pass.
            ADD_FAILURE() << "no exception";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
        }
    }
}

// The rows match a plain addition plus one day for each 31st from the start to the plain result,
// both included. From 2021-01-01, 365 days reach 2022-01-01, and the seven 31sts of 2021 move it
// to January 8. The added days aren't checked again: 60 days from July 1 reach August 30, July 31
// adds one, and the result is itself a 31st. Zero days from January 31 give February 1. Negative
// amounts, weeks and months get no correction.
TEST_F(CalendarTest, SumaAFechaComercSkipsThe31st)
{
    struct Row {
        qint16 amount;
        char unit, kind;
        TDateTime from;
        bool plusOneDay;
        TDateTime expected;
    };
    const Row rows[] = {
        {30, 'D', 'C', date(2021, 1, 1), false, date(2021, 2, 1)},
        {29, 'D', 'C', date(2021, 1, 1), false, date(2021, 1, 30)},
        {60, 'D', 'C', date(2021, 7, 1), false, date(2021, 8, 31)},
        {365, 'D', 'C', date(2021, 1, 1), false, date(2022, 1, 8)},
        {-10, 'D', 'C', date(2021, 8, 5), false, date(2021, 7, 26)},
        {30, 'D', 'A', date(2021, 1, 1), false, date(2021, 1, 31)},
        {30, 'd', 'c', date(2021, 1, 1), false, date(2021, 1, 31)}, // only an upper-case C
        {30, 'd', 'C', date(2021, 1, 1), false, date(2021, 2, 1)},
        {29, 'D', 'C', date(2020, 12, 31), true, date(2021, 1, 30)}, // starts on Jan 1
        {0, 'D', 'C', date(2021, 1, 31), false, date(2021, 2, 1)},
        {1, 'M', 'C', date(2021, 1, 31), false, date(2021, 2, 28)},
        {5, 'S', 'C', date(2021, 1, 1), false, date(2021, 2, 5)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.amount << r.unit << r.kind << " from " << r.from);
        EXPECT_DOUBLE_EQ(lib.SumaAFechaComerc(r.amount, QLatin1Char(r.unit), r.from, r.plusOneDay,
                                              QLatin1Char(r.kind)),
                         r.expected);
    }
}

// The boundary functions drop the time of day: the input is at 15:00 and the expected dates are
// midnights.
TEST_F(CalendarTest, MonthAndYearBoundaries)
{
    const TDateTime d = dateTime(2021, 2, 10, 15);
    EXPECT_EQ(lib.Year(d), 2021);
    EXPECT_EQ(lib.Month(d), 2);
    EXPECT_EQ(lib.Day(d), 10);
    EXPECT_EQ(lib.EneroPrimero(d), date(2021, 1, 1));
    EXPECT_EQ(lib.DiciembreUltimo(d), date(2021, 12, 31));
    EXPECT_EQ(lib.PrimerDiaDelMes(d), date(2021, 2, 1));
    EXPECT_EQ(lib.UltimoDiaDelMes(d), date(2021, 2, 28));
    EXPECT_EQ(lib.UltimoDiaDelMes(date(2024, 2, 10)), date(2024, 2, 29));
    EXPECT_EQ(lib.UltimoDiaDelMes(date(2021, 12, 31)), date(2021, 12, 31));
    EXPECT_EQ(lib.UltimoDiaDelMes(date(2100, 2, 1)), date(2100, 2, 28)); // Gregorian here
    // This is the last month of four-digit years, where a result worked out from the first day of
    // the next month would need year 10000.
    EXPECT_EQ(lib.UltimoDiaDelMes(date(9999, 12, 5)), date(9999, 12, 31));
}

// The result runs from the larger lower bound to the smaller upper bound, so 1..10 and 5..20 give
// 5..10. Ranges that only touch share one value, as in 5..5. Disjoint ranges give two Nulls, the
// same answer as two ranges open on both sides, so the caller can't tell these cases apart from
// the result.
TEST_F(CalendarTest, IntersecRangNum)
{
    const rtl::Variant null = rtl::Variant::null();
    struct Row {
        rtl::Variant a1, a2, b1, b2, lower, upper;
    };
    const Row rows[] = {
        {1, 10, 5, 20, 5, 10},
        {1, 4, 5, 20, null, null},
        {1, 5, 5, 20, 5, 5},
        {5, 20, 1, 10, 5, 10},
        {1.5, 2.5, 2, 3, 2, 2.5},
        // A Null bound leaves its side open.
        {null, 10, 5, 20, 5, 10},
        {1, null, 5, 20, 5, 20},
        {null, null, 5, 20, 5, 20},
        {1, 10, null, null, 1, 10},
        {null, 10, null, 20, null, 10},
        {null, null, null, null, null, null},
        {30, null, 5, 20, null, null}, // open above, but starts after the other ends
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a1.toStringOrEmpty().toStdString() << ".."
                                        << r.a2.toStringOrEmpty().toStdString() << " & "
                                        << r.b1.toStringOrEmpty().toStdString() << ".."
                                        << r.b2.toStringOrEmpty().toStdString());
        const TArrayVar got = lib.IntersecRangNum(r.a1, r.a2, r.b1, r.b2);
        // Null is checked apart from the value because it has a meaning of its own here: an open
        // side or an empty intersection.
        EXPECT_EQ(got[0].isNull(), r.lower.isNull());
        EXPECT_EQ(got[1].isNull(), r.upper.isNull());
        if (!r.lower.isNull()) {
            EXPECT_TRUE(got[0] == r.lower);
        }
        if (!r.upper.isNull()) {
            EXPECT_TRUE(got[1] == r.upper);
        }
    }
}

TEST_F(CalendarTest, IntersecRangNumTakesTheSecondRangeOnTies)
{
    // Equal bounds of different kinds show which range the value came from.
    const TArrayVar got = lib.IntersecRangNum(rtl::Variant(5), rtl::Variant(10), rtl::Variant(5.0),
                                              rtl::Variant(10.0));
    // Integer 5 and double 5.0 compare equal, so only the type reveals that the second range
    // supplied the bound.
    EXPECT_EQ(got[0].baseType(), rtl::varDouble);
    EXPECT_EQ(got[1].baseType(), rtl::varDouble);
    const TArrayVar dates = lib.IntersecRangNum(rtl::Variant::fromDate(date(2021, 1, 1)),
                                                rtl::Variant::fromDate(date(2021, 6, 30)),
                                                rtl::Variant::fromDate(date(2021, 3, 1)),
                                                rtl::Variant::fromDate(date(2021, 12, 31)));
    // Dates that differ follow the usual choice: the later start comes from the second range and
    // the earlier end from the first.
    EXPECT_EQ(dates[0].toDate(), date(2021, 3, 1));
    EXPECT_EQ(dates[1].toDate(), date(2021, 6, 30));
}

} // namespace
