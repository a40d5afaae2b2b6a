#pragma once

#include <QAbstractTableModel>
#include <QPointer>

#include "host/data/dataset.h"
#include "rtl/export.h"

namespace hostfw {

// A table model over any dataset for grids: one column per visible field, headed by its display
// label; rows are the visible records. It follows the dataset's open, close and changes.
class CBP_EXPORT DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetModel(TDataSet* dataSet = nullptr, QObject* parent = nullptr);

    TDataSet* dataSet() const { return dataSet_; }
    void setDataSet(TDataSet* dataSet);
    TField* fieldAt(int column) const; // nullptr when out of range
    // The columns of a grid that lists its own: these fields in this order (names absent from
    // the dataset are skipped). Empty: every visible field in field order.
    void setColumns(const QStringList& fieldNames);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void rebuild();
    QPointer<TDataSet> dataSet_;
    std::vector<int> columns_; // field indexes of the visible fields
    QStringList columnNames_;
    QMetaObject::Connection c1_, c2_, c3_;
};

} // namespace hostfw
