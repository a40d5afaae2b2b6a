// Rounding rules: to a power of ten, to a multiple in a chosen direction, cent rounding decided
// on the thousandths, and rounding through a display pattern. The precision of each step
// (extended, double, single) is part of the result and is kept as the rules state it.
#include <cmath>

#include "gnlibre/UGnLibre.h"
#include "rtl/convert.h"
#include "rtl/errors.h"
#include "rtl/formatfloat.h"

long double TDtmGnLibre::RedondearFloat(long double pExNumero, qint16 pSmPotenciaDiez) const
{
    // The rounding unit is held in single precision: 10^-1 is 0.100000001490116...
    const float p = static_cast<float>(std::pow(10.0L, static_cast<long double>(pSmPotenciaDiez)));
    long double y = pExNumero / static_cast<long double>(p);
    const long double whole = std::trunc(y);
    y = (y - whole >= 0.5L) ? whole + 1 : whole;
    return y * static_cast<long double>(p);
}

long double TDtmGnLibre::RedondearValor(long double pNumeroARedondear, qint32 pNumeroDeRedondeo,
                                        TTipoRedondeo pTipoRedondeo) const
{
    if (pNumeroDeRedondeo == 0) {
        if (pNumeroARedondear == 0 || std::isnan(pNumeroARedondear))
            throw rtl::EInvalidOp(QStringLiteral("Invalid floating point operation"));
        throw rtl::EZeroDivide(QStringLiteral("Floating point division by zero"));
    }
    // The quotient is stored as a double before it is examined.
    double a = static_cast<double>(pNumeroARedondear / static_cast<long double>(pNumeroDeRedondeo));
    const double whole = std::trunc(a);
    const double frac = a - whole;
    if (frac > 0) {
        switch (pTipoRedondeo) {
        case trNormal:
            a = frac >= 0.5 ? whole + 1 : whole;
            break;
        case trPorArriba:
            a = whole + 1;
            break;
        case trPorAbajo:
            a = whole;
            break;
        }
    }
    return static_cast<long double>(pNumeroDeRedondeo) * static_cast<long double>(a);
}

long double TDtmGnLibre::RedondearVenez(long double pExNumero) const
{
    long double x = pExNumero;
    const long double c = (x - std::trunc(x)) * 100;
    // The remainder beyond the cents is held as a double and scaled in double, so a remainder
    // of 0.45 gives exactly 4.5, which rounds to the even 4 (the cents are cut).
    const double rest = static_cast<double>(c - std::trunc(c));
    const double scaled = rest * 10.0;
    if (rtl::roundHalfEven(scaled) >= 5)
        x = std::trunc(x) + (std::trunc(c) + 1) / 100;
    const long double y = x * 100;
    const long double whole = std::trunc(y);
    return (whole + std::trunc(2 * (y - whole))) / 100;
}

long double TDtmGnLibre::FormatearFloat(const QString& pStFormato, long double pExNumero) const
{
    return rtl::strToFloat(rtl::formatFloat(pStFormato, pExNumero));
}
