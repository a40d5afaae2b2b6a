#pragma once

#include <vector>

#include <QDialog>

#include "host/ui/tnudbqbe.h"
#include "rtl/export.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace hostfw {

// One criterion: field, operator and the value editors typed by the field (a date editor for
// dates, a checked line edit for numbers and texts). A list operator (IN) takes its values in
// one line, separated by ";".
class CBP_EXPORT QbeRow : public QWidget {
    Q_OBJECT
public:
    QbeRow(const std::vector<QbeField>& fields, QWidget* parent = nullptr);

    QComboBox* fieldBox() const { return field_; }
    QComboBox* operatorBox() const { return op_; }
    QPushButton* removeButton() const { return remove_; }
    // The value editors of the current field and operator (none, one or two).
    QWidget* editor(int index) const;
    int editorCount() const;

    bool setField(const QString& name); // false when the dialog does not offer it
    bool setOperator(CriterionOp op);   // false when the field's kind does not allow it
    const QbeField& currentField() const;
    CriterionOp currentOperator() const;

    // The criterion as stated; raises (Spanish text) for a value that is not of the field's type.
    Criterion criterion() const;

private:
    void fillOperators();
    void rebuildEditors();
    QWidget* makeEditor(bool list);
    const std::vector<QbeField>& fields_;
    QComboBox* field_;
    QComboBox* op_;
    QWidget* editors_[2] = {nullptr, nullptr};
    QLabel* and_;
    QPushButton* remove_;
};

// The criteria dialog of the selection button: rows of criteria that all must hold.
class CBP_EXPORT QbeDialog : public QDialog {
    Q_OBJECT
public:
    explicit QbeDialog(std::vector<QbeField> fields, QWidget* parent = nullptr);

    const std::vector<QbeField>& fields() const { return fields_; }
    QbeRow* addRow();
    void removeRow(QbeRow* row);
    int rowCount() const { return int(rows_.size()); }
    QbeRow* row(int index) const { return rows_.at(size_t(index)); }

    // Every row's criterion, rendered once to check it; raises on the first bad value.
    std::vector<Criterion> criteria() const;

    // Accept only with criteria the selection language can carry; otherwise says why.
    void accept() override;

private:
    std::vector<QbeField> fields_;
    std::vector<QbeRow*> rows_;
    QVBoxLayout* rowsLayout_;
};

} // namespace hostfw
