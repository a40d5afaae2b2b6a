#pragma once

#include <QPointer>

#include "host/data/dataset.h"
#include "host/report/datasource.h"
#include "rtl/export.h"

namespace report {

// A dataset of the data-access layer as a report source (the link between a report and a
// dataset). It never opens or closes the dataset; a closed one has no rows. Fields print
// their own text; blob fields give their bytes (pictures).
class CBP_EXPORT DataSetSource : public DataSource {
public:
    explicit DataSetSource(TDataSet* dataSet = nullptr) : dataSet_(dataSet) {}

    void setDataSet(TDataSet* dataSet) { dataSet_ = dataSet; }
    TDataSet* dataSet() const { return dataSet_; }

    void first() override;
    void next() override;
    bool eof() const override;
    QVariant value(const QString& field) const override;
    QString text(const QString& field) const override;

private:
    TField* fieldOf(const QString& name) const;
    QPointer<TDataSet> dataSet_;
};

} // namespace report
