// Calendar arithmetic: actual and commercial (30-day month, 360-day year) day counts, lenient
// date construction, adding units to dates, month and year boundaries, range intersection.
#include <cmath>
#include <limits>

#include <QtGlobal>

#include "gnlibre/UGnLibre.h"
#include "rtl/errors.h"

namespace {

struct Ymd {
    quint16 y = 0, m = 0, d = 0;
};

Ymd decode(TDateTime value)
{
    Ymd r;
    rtl::decodeDate(value, r.y, r.m, r.d);
    return r;
}

// A date-time as whole milliseconds, so that day spans are not cut short by the binary
// fraction of a time of day (10:00 to 10:00 the next day is one whole day).
qint64 toMsecs(TDateTime value)
{
    return static_cast<qint64>(std::llround(static_cast<long double>(value) * rtl::kMsecsPerDay));
}

// Day counts are 16-bit; a span that does not fit is reported instead of wrapping around.
qint16 checkedDayCount(qint64 count, const char* operation)
{
    if (count < std::numeric_limits<qint16>::min() || count > std::numeric_limits<qint16>::max())
        throw rtl::Exception(
            QStringLiteral("El número de días excede el rango permitido para la función %1: "
                           "%2 (debe estar entre -32768 y 32767)")
                .arg(QLatin1String(operation))
                .arg(count));
    return static_cast<qint16>(count);
}

QChar upperAscii(QChar c)
{
    return (c >= u'a' && c <= u'z') ? QChar(c.unicode() - 32) : c;
}

} // namespace

bool TDtmGnLibre::EsBisiesto(quint16 Year) const
{
    // The library's own rule: no century exception.
    return Year % 4 == 0;
}

void TDtmGnLibre::ValidarLimFecCalCom(quint16& pWoYear, quint16& pWoMonth, quint16& pWoDay) const
{
    if (pWoMonth == 2) {
        if ((EsBisiesto(pWoYear) && pWoDay == 29) || (!EsBisiesto(pWoYear) && pWoDay == 28))
            pWoDay = 30;
    } else if (pWoDay == 31) {
        pWoDay = 30;
    }
}

void TDtmGnLibre::ValidarLimFecCalComInic(quint16& /*pWoYear*/, quint16& /*pWoMonth*/,
                                          quint16& pWoDay) const
{
    if (pWoDay == 31)
        pWoDay = 30;
}

namespace {

// Both dates in February, the start on its last day and the end on the day before its last.
bool endOfFebruaryPair(const TDtmGnLibre& lib, TDateTime start, TDateTime end)
{
    return lib.Month(start) == 2 && lib.Month(end) == 2 && start == lib.UltimoDiaDelMes(start) &&
           end + 1 == lib.UltimoDiaDelMes(end);
}

// The commercial count shared by both day counters; startRule picks the rule for the start.
qint64 commercialDays(const TDtmGnLibre& lib, TDateTime start, TDateTime end, bool consol)
{
    Ymd a = decode(start);
    Ymd b = decode(end);
    const bool pair = endOfFebruaryPair(lib, start, end);
    if (pair)
        b.d += 1;
    if (consol)
        lib.ValidarLimFecCalComInic(a.y, a.m, a.d);
    else if (pair || a.m != 2)
        lib.ValidarLimFecCalCom(a.y, a.m, a.d);
    lib.ValidarLimFecCalCom(b.y, b.m, b.d);
    const qint64 days = 360 * (qint64(b.y) - a.y) + 30 * (qint64(b.m) - a.m) + (qint64(b.d) - a.d);
    return pair ? days : days + 1;
}

} // namespace

qint16 TDtmGnLibre::DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                              const QString& pStTipoDeCalentario) const
{
    const QChar kind = pStTipoDeCalentario.isEmpty() ? QChar() : pStTipoDeCalentario.at(0);
    if (kind == u'A') {
        const qint64 span = toMsecs(pDTFechaFin) - toMsecs(pDTFechaIni);
        return checkedDayCount(std::llabs(span) / qint64(rtl::kMsecsPerDay) + 1, "DiasEntre");
    }
    if (kind == u'C')
        return checkedDayCount(commercialDays(*this, pDTFechaIni, pDTFechaFin, false), "DiasEntre");
    return 0;
}

qint16 TDtmGnLibre::DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                                    const QString& pStTipoDeCalentario) const
{
    const QChar kind = pStTipoDeCalentario.isEmpty() ? QChar() : pStTipoDeCalentario.at(0);
    if (kind == u'A') {
        // Signed, and a time of day counts as a fraction before the truncation toward zero.
        const qint64 span = toMsecs(pDTFechaFin) - toMsecs(pDTFechaIni) + qint64(rtl::kMsecsPerDay);
        return checkedDayCount(span / qint64(rtl::kMsecsPerDay), "DiasEntreConsol");
    }
    if (kind == u'C')
        return checkedDayCount(commercialDays(*this, pDTFechaIni, pDTFechaFin, true),
                               "DiasEntreConsol");
    return 0;
}

namespace {

// EncodeDateC on full-width integers, so that month + amount or year + amount never wraps.
TDateTime encodeLenient(const TDtmGnLibre& lib, int year, int month, int day)
{
    while (month > 12) {
        ++year;
        month -= 12;
    }
    while (month < 1) {
        --year;
        month += 12;
    }
    if (month == 2 && day >= 29 && day <= 31)
        day = (year >= 0 && year <= 0xFFFF && lib.EsBisiesto(quint16(year))) ? 29 : 28;
    else if ((month == 4 || month == 6 || month == 9 || month == 11) && day == 31)
        day = 30;
    return rtl::encodeDate(year, month, day);
}

} // namespace

TDateTime TDtmGnLibre::EncodeDateC(qint16 pSmAno, qint16 pSmMes, qint16 pSmDia) const
{
    return encodeLenient(*this, pSmAno, pSmMes, pSmDia);
}

TDateTime TDtmGnLibre::SumaAFecha(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                                  bool pBoAjusteUnDia) const
{
    const TDateTime f = pBoAjusteUnDia ? pTDFecha + 1 : pTDFecha;
    switch (upperAscii(pChUnidad).unicode()) {
    case u'D':
        return f + pSmCantidad;
    case u'S':
        return f + 7 * pSmCantidad;
    case u'M': {
        const Ymd p = decode(f);
        return encodeLenient(*this, p.y, p.m + pSmCantidad, p.d);
    }
    case u'A':
    case u'Y': {
        const Ymd p = decode(f);
        return encodeLenient(*this, p.y + pSmCantidad, p.m, p.d);
    }
    default:
        throw rtl::Exception(
            QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
    }
}

TDateTime TDtmGnLibre::SumaAFechaComerc(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                                        bool pBoAjusteUnDia, QChar pChTipoCalen) const
{
    if (pChTipoCalen != u'C' || upperAscii(pChUnidad) != u'D')
        return SumaAFecha(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia);
    // Commercial days: every 31st met on the way is skipped (the skipped days themselves are
    // not examined again, so the result may land on a 31st).
    const TDateTime f = pBoAjusteUnDia ? pTDFecha + 1 : pTDFecha;
    const TDateTime target = f + pSmCantidad;
    int skipped = 0;
    for (TDateTime d = f; d <= target; d += 1) {
        if (Day(d) == 31)
            ++skipped;
    }
    return f + pSmCantidad + skipped;
}

quint16 TDtmGnLibre::Year(TDateTime pTDFecha) const
{
    return decode(pTDFecha).y;
}

quint16 TDtmGnLibre::Month(TDateTime pTDFecha) const
{
    return decode(pTDFecha).m;
}

quint16 TDtmGnLibre::Day(TDateTime pTDFecha) const
{
    return decode(pTDFecha).d;
}

TDateTime TDtmGnLibre::EneroPrimero(TDateTime pDTFecha) const
{
    return rtl::encodeDate(Year(pDTFecha), 1, 1);
}

TDateTime TDtmGnLibre::DiciembreUltimo(TDateTime pDTFecha) const
{
    return rtl::encodeDate(Year(pDTFecha), 12, 31);
}

TDateTime TDtmGnLibre::PrimerDiaDelMes(TDateTime pDTFecha) const
{
    const Ymd p = decode(pDTFecha);
    return rtl::encodeDate(p.y, p.m, 1);
}

TDateTime TDtmGnLibre::UltimoDiaDelMes(TDateTime pDTFecha) const
{
    // The Gregorian last day (the same as first day of the next month minus one, without
    // failing in December 9999).
    const Ymd p = decode(pDTFecha);
    return rtl::encodeDate(p.y, p.m, rtl::daysInMonth(p.y, p.m));
}

TArrayVar TDtmGnLibre::IntersecRangNum(const rtl::Variant& pVrRango1Izq,
                                       const rtl::Variant& pVrRango1Der,
                                       const rtl::Variant& pVrRango2Izq,
                                       const rtl::Variant& pVrRango2Der) const
{
    // A Null bound leaves that side of its range open: the other range's bound is taken, and
    // when both are Null the result is open (Null) on that side too.
    auto pick = [](const rtl::Variant& first, const rtl::Variant& second, bool greater) {
        if (first.isNull())
            return second;
        if (second.isNull())
            return first;
        return (greater ? first > second : first < second) ? first : second;
    };
    const rtl::Variant lower = pick(pVrRango1Izq, pVrRango2Izq, true);
    const rtl::Variant upper = pick(pVrRango1Der, pVrRango2Der, false);
    if (!lower.isNull() && !upper.isNull() && !(lower <= upper))
        return {rtl::Variant::null(), rtl::Variant::null()};
    return {lower, upper};
}
