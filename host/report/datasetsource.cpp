/*
 * Lets a report walk a data set and read its fields by name. A missing, closed or empty data set
 * reads as being at its end with no fields, so a loop on eof() stops at once.
 */
#include "host/report/datasetsource.h"

namespace report {

void DataSetSource::first()
{
    if (dataSet_ && dataSet_->active())
        dataSet_->first();
}

void DataSetSource::next()
{
    if (dataSet_ && dataSet_->active())
        dataSet_->next();
}

bool DataSetSource::eof() const
{
    return !dataSet_ || !dataSet_->active() || dataSet_->isEmpty() || dataSet_->eof();
}

TField* DataSetSource::fieldOf(const QString& name) const
{
    if (!dataSet_ || !dataSet_->active() || dataSet_->isEmpty())
        return nullptr;
    return dataSet_->findField(name);
}

QVariant DataSetSource::value(const QString& field) const
{
    const TField* f = fieldOf(field);
    if (!f || f->isNull())
        return {};
    // Blobs go out as raw bytes, bypassing the variant conversion used for the other types.
    if (hostfw::isBlobType(f->dataType()))
        return f->asBytes();
    return f->asVariant().toQVariant();
}

QString DataSetSource::text(const QString& field) const
{
    const TField* f = fieldOf(field);
    return f ? f->asString() : QString();
}

} // namespace report
