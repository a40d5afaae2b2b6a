#pragma once

#include <QString>
#include <QStringList>

namespace cbp {

// Splits the host parameter string into items (blank-separated words, or text between double
// quotes at the start of an item) and moves the items that begin with "AND" (any case) out of
// the list. pStParHpv is rewritten in place: it ends holding the first such item in list order,
// or empty when there is none. Returns the remaining items (the new gSlParams).
QStringList SepararParametros(QString& pStParHpv);

// Parameter 9 of the load entry point: "version;date". Text after a second ';' is dropped;
// without any ';' the whole text is the version and the date is empty.
struct VersionCliente {
    QString version;
    QString fecha;
};
VersionCliente SepararVersionCliente(const QString& pStParametro);

} // namespace cbp
