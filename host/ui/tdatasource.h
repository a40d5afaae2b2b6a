#pragma once

#include <QObject>
#include <QPointer>

#include "host/data/dataset.h"
#include "rtl/export.h"

// A data source: the link between a dataset and the controls that show it (a grid's model
// follows dataSetChanged).
class CBP_EXPORT TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* owner = nullptr) : QObject(owner) {}

    TDataSet* dataSet() const { return dataSet_; }
    void setDataSet(TDataSet* dataSet);

Q_SIGNALS:
    void dataSetChanged(TDataSet* dataSet);

private:
    QPointer<TDataSet> dataSet_;
};
