// Small formatters and tests: numbers by pattern or with a chosen decimal separator, fixed-width
// strings, dates by pattern, Spanish month names, and whether a variant is a number or a date.
#include <cmath>

#include "gnlibre/UGnLibre.h"
#include "rtl/errors.h"
#include "rtl/formatdatetime.h"
#include "rtl/formatfloat.h"
#include "rtl/strutils.h"

QString TDtmGnLibre::FormatFloatDef(const QString& Format, const rtl::Variant& Value,
                                    long double Default) const
{
    return rtl::formatFloat(Format, EsNumero(Value) ? Value.toLongDouble() : Default);
}

QString TDtmGnLibre::FStFormatearFlotante(long double PExValFlot) const
{
    QString text = rtl::floatToStr(PExValFlot);
    const qsizetype comma = text.indexOf(u',');
    if (comma >= 0)
        text[comma] = u'.';
    return text;
}

QString TDtmGnLibre::FormatearNumero(long double pExNumero, const QString& pStSeparador,
                                     qint16 pSmDecimales) const
{
    // The sign is written once, before the whole number; the digits come from the magnitude.
    const long double magnitude = std::fabs(pExNumero);
    const QString zero = QStringLiteral("0");
    QString integer;
    QString decimals;
    if (pSmDecimales <= 0) {
        // No decimal digits: the whole number rounded half away from zero.
        integer = rtl::formatFloat(zero, magnitude);
    } else {
        long double whole = std::trunc(magnitude);
        // The scale is a single-precision power of ten (exact up to 10 digits).
        const float scale = static_cast<float>(std::pow(10.0L, pSmDecimales));
        decimals = rtl::formatFloat(zero, (magnitude - whole) * static_cast<long double>(scale));
        if (decimals.size() > pSmDecimales) {
            // The decimals rounded up to a whole unit (2.999 with 2 gives 3.00).
            whole += 1;
            decimals.clear();
        }
        decimals = CorregirLongitud(pSmDecimales, decimals, u'D', u'0', u'D');
        integer = rtl::formatFloat(zero, whole);
    }
    const auto isZero = [](const QString& digits) {
        for (QChar c : digits) {
            if (c != u'0')
                return false;
        }
        return true;
    };
    const bool negative = pExNumero < 0 && !(isZero(integer) && isZero(decimals));
    return (negative ? QStringLiteral("-") : QString()) + integer + pStSeparador + decimals;
}

QString TDtmGnLibre::CorregirLongitud(qint16 pSmLongitud, const QString& pStCadena,
                                      QChar pChTruncamiento, QChar pChRelleno,
                                      QChar pChJustificacion) const
{
    const qsizetype length = pStCadena.size();
    if (pSmLongitud < 0)
        return QString();
    if (length == pSmLongitud)
        return pStCadena;
    if (length > pSmLongitud) {
        if (pChTruncamiento == u'D')
            return pStCadena.left(pSmLongitud);
        if (pChTruncamiento == u'I')
            return pStCadena.right(pSmLongitud);
        return QString();
    }
    const QString fill(pSmLongitud - length, pChRelleno);
    if (pChJustificacion == u'D')
        return fill + pStCadena;
    if (pChJustificacion == u'I')
        return pStCadena + fill;
    return QString();
}

QString TDtmGnLibre::FormatearFecha(TDateTime pTDFecha, const QString& pStFormato) const
{
    return rtl::formatDateTime(rtl::lowerAscii(pStFormato), pTDFecha);
}

QString TDtmGnLibre::NombreMes(qint16 pSmMes, QChar pChTipo) const
{
    static const char* const kNames[12] = {"ENERO",      "FEBRERO", "MARZO",     "ABRIL",
                                           "MAYO",       "JUNIO",   "JULIO",     "AGOSTO",
                                           "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    if (pSmMes < 1 || pSmMes > 12)
        return QString();
    const QString name = QString::fromLatin1(kNames[pSmMes - 1]);
    return pChTipo == u'C' ? name : name.left(3);
}

bool TDtmGnLibre::EsNumero(const rtl::Variant& pVrNumero) const
{
    try {
        (void)pVrNumero.toDouble();
        return true;
    } catch (...) {
        return false;
    }
}

bool TDtmGnLibre::EsFecha(const rtl::Variant& pVrFecha) const
{
    try {
        (void)pVrFecha.toDate();
        return true;
    } catch (const rtl::EVariantError&) {
        return false;
    }
}
