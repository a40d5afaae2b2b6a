/*
 * Reads rows held in memory and turns values into printed text; past the last row a value is
 * invalid, so it prints as empty.
 */
#include "host/report/datasource.h"

#include "rtl/variant.h"

namespace report {

DataSource::~DataSource() = default;

QString DataSource::text(const QString& field) const
{
    const QVariant v = value(field);
    if (!v.isValid() || v.isNull())
        return {};
    return rtl::Variant::fromQVariant(v).toStringOrEmpty();
}

QVariant MemorySource::value(const QString& field) const
{
    if (pos_ >= rows_.size())
        return {};
    return rows_[pos_].value(field);
}

} // namespace report
