// Stopwatches (one process-wide table of five slots), adding units to a time of day, and the
// text of an elapsed time ("1D:2H:3M:4S.").
#include <array>

#include <QtGlobal>

#include "gnlibre/UGnLibre.h"
#include "rtl/convert.h"
#include "rtl/errors.h"

namespace {

// Shared by every instance of the module; all slots read 0 until started.
std::array<TDateTime, 5> gCronometros{};

TDateTime& slot(quint8 number)
{
    if (number < 1 || number > gCronometros.size())
        throw rtl::Exception(QStringLiteral("Número de cronómetro inválido para la función "
                                            "Cronometro: %1 (debe estar entre 1 y 5)")
                                 .arg(number));
    return gCronometros[number - 1];
}

// Floor division, so that a negative counter borrows from the next unit.
void carry(int& low, int& high, int base)
{
    int up = low / base;
    low %= base;
    if (low < 0) {
        low += base;
        --up;
    }
    high += up;
}

} // namespace

TDateTime TDtmGnLibre::Cronometro(quint8 pByCronometro, QChar pChAccion)
{
    if (pChAccion == u'I') {
        const TDateTime moment = rtl::now();
        slot(pByCronometro) = moment;
        return moment;
    }
    if (pChAccion == u'R')
        return rtl::now() - slot(pByCronometro);
    throw rtl::Exception(QStringLiteral("Accion inválida para la función Cronometro"));
}

void TDtmGnLibre::IniciarCronometro(quint8 pByCronometro)
{
    Cronometro(pByCronometro, u'I');
}

TDateTime TDtmGnLibre::GetTiempoCronometro(quint8 pByCronometro)
{
    return Cronometro(pByCronometro, u'R');
}

TDateTime TDtmGnLibre::SumaATiempo(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo) const
{
    quint16 wh = 0, wm = 0, ws = 0, wms = 0;
    rtl::decodeTime(rtl::timeOf(pTDTiempo), wh, wm, ws, wms);
    int h = wh, m = wm, s = ws, ms = wms;
    switch (pChUnidad.toLatin1()) {
    case 'H':
    case 'h':
        h += pSmCantidad;
        break;
    case 'M':
    case 'm':
        m += pSmCantidad;
        break;
    case 'S':
    case 's':
        s += pSmCantidad;
        break;
    case 'L':
    case 'l':
        ms += pSmCantidad;
        break;
    default:
        break; // an unknown unit adds nothing
    }
    // A negative amount borrows from the larger units (10:00 minus 90 minutes is 08:30);
    // a result before 00:00, like one past midnight, is not a time of day and fails to encode.
    carry(ms, s, 1000);
    carry(s, m, 60);
    carry(m, h, 60);
    return rtl::encodeTime(h, m, s, ms);
}

QString TDtmGnLibre::TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina) const
{
    constexpr qint64 kMsPerDay = 86400000, kMsPerHour = 3600000, kMsPerMinute = 60000;
    // Truncated, not rounded, to whole milliseconds.
    const qint64 t = rtl::truncToInt64((static_cast<long double>(pDtHorFina) -
                                        static_cast<long double>(pDtHorInic)) *
                                       static_cast<long double>(kMsPerDay));
    const qint64 d = t / kMsPerDay;
    const qint64 r1 = t - d * kMsPerDay;
    const qint64 h = r1 / kMsPerHour;
    const qint64 r2 = r1 - h * kMsPerHour;
    const qint64 m = r2 / kMsPerMinute;
    const qint64 r3 = r2 - m * kMsPerMinute;
    const qint64 s = r3 / 1000;
    return QStringLiteral("%1D:%2H:%3M:%4S.").arg(d).arg(h).arg(m).arg(s);
}
