// Stopwatches of TDtmGnLibre (one table shared by every instance), adding units to a time of
// day with carries and borrows, and the elapsed-time text.
#include <functional>

#include <gtest/gtest.h>

#include "gnlibre/UGnLibre.h"
#include "rtl/errors.h"

namespace {

TDateTime at(int h, int n, int s = 0, int ms = 0)
{
    return rtl::encodeTime(h, n, s, ms);
}

QString messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const rtl::Exception& e) {
        return e.message();
    }
    return QStringLiteral("(no exception)");
}

TEST(StopwatchTest, StartedThroughOneInstanceIsReadThroughAnother)
{
    TDtmGnLibre first;
    TDtmGnLibre second;
    const TDateTime before = rtl::now();
    const TDateTime started = first.Cronometro(3, u'I');
    const TDateTime after = rtl::now();
    EXPECT_GE(started, before);
    EXPECT_LE(started, after);

    const TDateTime readFrom = rtl::now();
    const TDateTime elapsed = second.GetTiempoCronometro(3);
    const TDateTime readTo = rtl::now();
    // The reading is now minus the start, in days (90 s would read 0.0010416...).
    EXPECT_GE(elapsed, readFrom - started);
    EXPECT_LE(elapsed, readTo - started);
    // Reading leaves the slot alone: a second reading is measured from the same start.
    EXPECT_GE(second.Cronometro(3, u'R'), elapsed);
}

TEST(StopwatchTest, SlotsAreIndependent)
{
    // No test of this program starts stopwatch 5: its slot still holds 0, so it reads as the
    // current date-time itself although other slots were started.
    TDtmGnLibre lib;
    lib.IniciarCronometro(2);
    lib.IniciarCronometro(4);
    const TDateTime before = rtl::now();
    const TDateTime read = lib.GetTiempoCronometro(5);
    EXPECT_GE(read, before);
    EXPECT_LE(read, rtl::now());
    EXPECT_LT(lib.GetTiempoCronometro(2), 1.0 / 24);
}

TEST(StopwatchTest, InvalidActionsAndNumbersAreRejected)
{
    TDtmGnLibre lib;
    const QString action = QStringLiteral("Accion inválida para la función Cronometro");
    for (char c : {'X', 'r', 'i', ' '}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(messageOf([&] { lib.Cronometro(1, QLatin1Char(c)); }), action);
    }
    for (quint8 number : {0, 6, 7, 255}) {
        SCOPED_TRACE(int(number));
        const QString expected = QStringLiteral("Número de cronómetro inválido para la función "
                                                "Cronometro: %1 (debe estar entre 1 y 5)")
                                     .arg(number);
        EXPECT_EQ(messageOf([&] { lib.IniciarCronometro(number); }), expected);
        EXPECT_EQ(messageOf([&] { lib.GetTiempoCronometro(number); }), expected);
    }
}

TEST(SumaATiempoTest, AddsToOneCounterAndCarries)
{
    TDtmGnLibre lib;
    struct Row {
        qint16 amount;
        char unit;
        TDateTime base, expected;
    };
    const Row rows[] = {
        {90, 'm', at(10, 15), at(11, 45)},
        {1500, 'L', at(10, 0, 59, 0), at(10, 1, 0, 500)},
        {5, 'x', at(10, 0), at(10, 0)},
        {3, 'h', at(10, 0), at(13, 0)},
        {3661, 'S', at(10, 0), at(11, 1, 1)},
        {-10, 'M', at(10, 30), at(10, 20)},
        // A negative amount borrows from the larger units.
        {-90, 'M', at(10, 0), at(8, 30)},
        {-1, 'L', at(10, 0), at(9, 59, 59, 999)},
        {-1800, 's', at(0, 30), at(0, 0)},
        {-600, 'M', at(10, 0), at(0, 0)},
        {29, 'S', at(23, 59, 30), at(23, 59, 59)},
        // The date part is dropped from the result.
        {1, 'H', rtl::encodeDate(2024, 3, 5) + at(10, 0), at(11, 0)},
        {0, 'x', rtl::encodeDate(2024, 3, 5) + at(10, 0), at(10, 0)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.amount << r.unit << " on " << r.base);
        EXPECT_DOUBLE_EQ(lib.SumaATiempo(r.amount, QLatin1Char(r.unit), r.base), r.expected);
    }
}

TEST(SumaATiempoTest, LeavingTheDayIsAnInvalidTime)
{
    TDtmGnLibre lib;
    struct Row {
        qint16 amount;
        char unit;
        TDateTime base;
    };
    const Row rows[] = {
        {2, 'H', at(23, 0)},          {1, 'H', at(23, 0)},    {31, 'S', at(23, 59, 30)},
        {-11, 'H', at(10, 0)},        {-601, 'M', at(10, 0)}, {-1, 'L', at(0, 0)},
        {32767, 'L', at(23, 59, 30)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.amount << r.unit << " on " << r.base);
        EXPECT_THROW(lib.SumaATiempo(r.amount, QLatin1Char(r.unit), r.base), rtl::EConvertError);
    }
}

TEST(TimeEllapsedTest, RendersDaysHoursMinutesSeconds)
{
    TDtmGnLibre lib;
    const TDateTime day = rtl::encodeDate(2024, 3, 5);
    const TDateTime next = day + 1;
    struct Row {
        TDateTime start, end;
        const char* text;
    };
    const Row rows[] = {
        {day + at(10, 0), day + at(10, 0), "0D:0H:0M:0S."},
        {day + at(10, 0), day + at(11, 2, 3, 500), "0D:1H:2M:3S."},
        {day + at(10, 0), next + at(12, 0), "1D:2H:0M:0S."},
        {day + at(10, 0), next + at(10, 0, 59, 999), "1D:0H:0M:59S."},
        {day + at(10, 1, 30), day + at(10, 0), "0D:0H:-1M:-30S."},
        {day + at(10, 0), day + 40 + at(13, 4, 5), "40D:3H:4M:5S."},
        {next + at(12, 0), day + at(10, 0), "-1D:-2H:0M:0S."},
        // Truncated, not rounded: 2.9999999 s is 2 s.
        {0, 2.9999999 / 86400, "0D:0H:0M:2S."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(lib.TimeEllapsed(r.start, r.end), QLatin1String(r.text));
    }
}

} // namespace
