/*
 * Presents a dataset to Qt views as a read-only table. columns_ maps each view column to a field
 * index; rebuild() recomputes it inside a model reset whenever the dataset, the column list or the
 * dataset's state changes. Cell and header requests go through fieldAt() to reach the field, and
 * the rows come straight from the dataset without being cached here.
 */
#include "host/data/datasetmodel.h"

#include "rtl/errors.h"

namespace hostfw {

DataSetModel::DataSetModel(TDataSet* dataSet, QObject* parent) : QAbstractTableModel(parent)
{
    setDataSet(dataSet);
}

void DataSetModel::setDataSet(TDataSet* dataSet)
{
    // dataSet_ is a QPointer, so it is null once the dataset has been destroyed; Qt has dropped
    // the connections by then.
    if (dataSet_) {
        disconnect(c1_);
        disconnect(c2_);
        disconnect(c3_);
    }
    dataSet_ = dataSet;
    if (dataSet_) {
        c1_ = connect(dataSet_, &TDataSet::opened, this, &DataSetModel::rebuild);
        c2_ = connect(dataSet_, &TDataSet::closed, this, &DataSetModel::rebuild);
        c3_ = connect(dataSet_, &TDataSet::rowsChanged, this, &DataSetModel::rebuild);
    }
    // Runs for a null dataset as well, which empties the column list and resets the views.
    rebuild();
}

void DataSetModel::rebuild()
{
    // The column list may change only between begin and end, because views drop their indexes and
    // read the model again after the reset.
    beginResetModel();
    columns_.clear();
    // Listed names are taken whether or not the field is visible. With A at index 0 and B at index
    // 1, the list B, A, X gives columns_ = {1, 0}. If no name is found there are no columns; the
    // visible fields are not used instead.
    if (dataSet_ && !columnNames_.isEmpty()) {
        for (const QString& name : columnNames_)
            if (TField* f = dataSet_->findField(name))
                columns_.push_back(f->index());
    } else if (dataSet_) {
        for (TField* f : dataSet_->fields())
            if (f->visible())
                columns_.push_back(f->index());
    }
    endResetModel();
}

void DataSetModel::setColumns(const QStringList& fieldNames)
{
    // The names are kept, not just resolved, so they can be set before the dataset has its fields
    // and are looked up again at each rebuild.
    columnNames_ = fieldNames;
    rebuild();
}

TField* DataSetModel::fieldAt(int column) const
{
    if (!dataSet_ || column < 0 || column >= static_cast<int>(columns_.size()))
        return nullptr;
    const int i = columns_[column];
    // columns_ may date from before the field list shrank, so the index is checked again before
    // use.
    return i < dataSet_->fieldCount() ? dataSet_->field(i) : nullptr;
}

int DataSetModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a cell, and cells of a table have no children.
    if (parent.isValid() || !dataSet_)
        return 0;
    return dataSet_->recordCount();
}

int DataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !dataSet_ || !dataSet_->active())
        return {};
    TField* f = fieldAt(index.column());
    if (!f || index.row() >= dataSet_->recordCount())
        return {};
    if (role == Qt::DisplayRole) {
        try {
            return dataSet_->recordText(index.row(), f->index());
        } catch (const rtl::Exception& e) {
            // A text that cannot be produced shows its error in the cell, so the exception does
            // not escape into the view's painting.
            return e.message();
        }
    }
    if (role == Qt::TextAlignmentRole) {
        const TFieldType t = f->dataType();
        if (isIntegerType(t) || isFloatType(t))
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The tooltip repeats the label, whole, for a column narrower than its title.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    // Rows are numbered from 1, so section 0 shows 1, and they have no tooltip.
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
    TField* f = fieldAt(section);
    return f ? QVariant(f->displayLabel()) : QVariant();
}

} // namespace hostfw
