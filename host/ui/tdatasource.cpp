/*
 * Holds the dataset for a group of controls and announces replacements.
 */
#include "host/ui/tdatasource.h"

void TDataSource::setDataSet(TDataSet* dataSet)
{
    if (dataSet_ == dataSet)
        return;
    dataSet_ = dataSet;
    Q_EMIT dataSetChanged(dataSet);
}
