#pragma once

#include <QString>
#include <QVariant>

#include "datacore/fieldtype.h"
#include "rtl/export.h"
#include "rtl/variant.h"

// Conversions between the dataset values and the Qt SQL drivers.
namespace datacore::sqlvalues {

enum class Dialect { SQLite, PG, ODBC };

// The value to bind for a parameter of the given declared type.
CBP_EXPORT QVariant toBind(const rtl::Variant& value, TFieldType type, Dialect dialect);
// A driver value read from a column of the given type.
CBP_EXPORT rtl::Variant fromDriver(const QVariant& value, TFieldType type);
// Date-time text as stored on SQLite ("yyyy-MM-dd HH:mm:ss.zzz") and read back from it.
CBP_EXPORT QString dateTimeText(TDateTime value);
CBP_EXPORT bool parseDateTimeText(const QString& text, TDateTime& out);
// A column type from a declared SQL type ("VARCHAR(8)", "SMALLINT", "TIMESTAMP", ...).
CBP_EXPORT TFieldType typeFromDecl(const QString& decl, int& size);

} // namespace datacore::sqlvalues
