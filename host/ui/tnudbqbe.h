#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include "host/data/dataset.h"
#include "protocol/selection/criteria.h"
#include "rtl/export.h"

namespace hostfw {

using protocol::selection::Criterion;
using protocol::selection::CriterionOp;
using ColumnKind = protocol::loans::ColumnKind;

// A field the user can state criteria on.
struct QbeField {
    QString name;
    QString label;   // display label
    ColumnKind kind; // decides the value editor and the literal
    int size = 0;    // characters of a text field, 0 when not known
};

// The kind of literal a field type takes; nothing for types the selection language cannot
// compare (Boolean, time of day, blobs).
CBP_EXPORT std::optional<ColumnKind> columnKindOf(TFieldType type);

} // namespace hostfw

// The query-by-example button. A click runs OnClick first (an exception there cancels the
// selection and goes to the application's exception display); then the user states criteria
// on the dataset's fields minus ExcluirCampos, and each one is appended to the dataset's
// statement as a line "AND <criterion>" (upper-cased when SQLUpperCase), every value a typed,
// quoted literal of the selection language; then the dataset is re-opened.
//
// Each selection replaces the previous one: the criteria go after the statement as it was
// before the button first changed it (or as someone else set it since). A statement that the
// server refuses is put back, the dataset re-opened as it was, and the error raised.
class CBP_EXPORT TNUDBQbe : public QPushButton {
    Q_OBJECT
public:
    using ClickEvent = std::function<void(QObject* sender)>;
    // Asks for the criteria; nothing when the user cancels. The default shows the dialog.
    using CriteriaSource = std::function<std::optional<std::vector<hostfw::Criterion>>(
        TNUDBQbe& button, const std::vector<hostfw::QbeField>& fields)>;

    explicit TNUDBQbe(QWidget* parent = nullptr);
    ~TNUDBQbe() override;

    // The dataset: an SClientDataSet or an SQuery (a dataset with statement lines).
    TDataSet* dataSet() const { return dataSet_; }
    void setDataSet(TDataSet* dataSet);
    bool sqlUpperCase() const { return sqlUpperCase_; }
    void setSQLUpperCase(bool on) { sqlUpperCase_ = on; }
    QStringList excluirCampos() const { return excluirCampos_; }
    void setExcluirCampos(const QStringList& names) { excluirCampos_ = names; }
    void setOnClick(ClickEvent e) { onClick_ = std::move(e); }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // Replaces the dialog (tests, batch runs): the criteria come from the source instead.
    void setCriteriaSource(CriteriaSource source) { criteriaSource_ = std::move(source); }

    // The dataset's fields the dialog offers, in field order.
    std::vector<hostfw::QbeField> selectableFields() const;

    // What a click does, raising instead of showing: OnClick, the criteria, the re-open.
    // Returns false when the user cancelled.
    bool execute();
    // Appends the criteria to the base statement and re-opens the dataset.
    void applyCriteria(const std::vector<hostfw::Criterion>& criteria);
    // The lines applyCriteria would append.
    QStringList renderLines(const std::vector<hostfw::Criterion>& criteria) const;

    // The statement the criteria are appended to.
    QStringList baseStatement() const;

Q_SIGNALS:
    void selectionApplied();

private:
    QStringList* statement() const;
    QPointer<TDataSet> dataSet_;
    bool sqlUpperCase_ = false;
    int tag_ = 0;
    QStringList excluirCampos_;
    ClickEvent onClick_;
    CriteriaSource criteriaSource_;
    std::optional<QStringList> base_;
    QStringList applied_;
};
