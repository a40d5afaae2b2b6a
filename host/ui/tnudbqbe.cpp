/*
 * Turns a list of criteria into extra lines on a dataset's statement and re-opens it. execute()
 * hands the selectable fields to the criteria source and the answer to applyCriteria(), which adds
 * the rendered lines to the base and swaps the statement. Two fields carry state between
 * selections: base_, the statement without criteria, and applied_, the statement as last written.
 * Comparing the live statement with applied_ tells whether base_ still holds, so both are updated
 * together, and only after a successful open or a change of dataset.
 */
#include "host/ui/tnudbqbe.h"

#include <QGuiApplication>

#include "host/app/tapplication.h"
#include "host/data/sclientdataset.h"
#include "host/data/squery.h"
#include "host/ui/qbedialog.h"
#include "rtl/errors.h"

namespace hostfw {

std::optional<ColumnKind> columnKindOf(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftShortint:
    case ftByte:
        return ColumnKind::SmallInt;
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return ColumnKind::Integer;
    case ftLargeint:
    case ftLongWord: // wider than the language's integers: compared as numbers
    case ftFloat:
    case ftSingle:
    case ftCurrency:
    case ftBCD:
        return ColumnKind::Float;
    case ftDate:
    case ftDateTime:
    case ftTimeStamp:
        return ColumnKind::Date;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftWideMemo:
        return ColumnKind::Text;
    default:
        return std::nullopt;
    }
}

} // namespace hostfw

TNUDBQbe::TNUDBQbe(QWidget* parent) : QPushButton(parent)
{
    criteriaSource_ = [](TNUDBQbe& button, const std::vector<hostfw::QbeField>& fields)
        -> std::optional<std::vector<hostfw::Criterion>> {
        hostfw::QbeDialog dialog(fields, button.window());
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.criteria();
    };
    // Qt does not support exceptions leaving a slot, so a click goes through Guard, while code
    // that calls execute() directly receives them.
    connect(this, &QPushButton::clicked, this,
            [this] { Application()->Guard([this] { execute(); }); });
}

TNUDBQbe::~TNUDBQbe() = default;

void TNUDBQbe::setDataSet(TDataSet* dataSet)
{
    if (dataSet_ == dataSet)
        return;
    dataSet_ = dataSet;
    // Both belong to the previous dataset. Setting the same dataset again returns earlier, because
    // forgetting the base then would turn the criteria already in the statement into part of it.
    base_.reset();
    applied_.clear();
}

QStringList* TNUDBQbe::statement() const
{
    // The result points at the dataset's own lines, so writing through it changes the statement. A
    // deleted dataset leaves the QPointer null, both casts fail and the result is null.
    if (auto* cds = qobject_cast<SClientDataSet*>(dataSet_.data()))
        return &cds->sql();
    if (auto* q = qobject_cast<SQuery*>(dataSet_.data()))
        return &q->sql();
    return nullptr;
}

std::vector<hostfw::QbeField> TNUDBQbe::selectableFields() const
{
    std::vector<hostfw::QbeField> out;
    if (!dataSet_)
        return out;
    for (TField* f : dataSet_->fields()) {
        if (f->isCalculated())
            continue;
        if (excluirCampos_.contains(f->fieldName(), Qt::CaseInsensitive))
            continue;
        const auto kind = hostfw::columnKindOf(f->dataType());
        if (!kind)
            continue;
        out.push_back({f->fieldName(), f->displayLabel(), *kind, f->size()});
    }
    return out;
}

QStringList TNUDBQbe::baseStatement() const
{
    const QStringList* s = statement();
    if (!s)
        return {};
    // Someone else set the statement since the last selection: that is the new base.
    if (!base_ || *s != applied_)
        return *s;
    // With base S and "AND X = 1" applied, an untouched statement gives S back, so the next
    // criteria replace that line instead of piling up under it.
    return *base_;
}

QStringList TNUDBQbe::renderLines(const std::vector<hostfw::Criterion>& criteria) const
{
    QStringList lines;
    for (const auto& c : criteria) {
        QString line = QStringLiteral("AND ") + protocol::selection::renderCriterion(c);
        // Upper-cases the whole line, quoted values included: a text value abc is compared as ABC.
        if (sqlUpperCase_)
            line = line.toUpper();
        lines << line;
    }
    return lines;
}

void TNUDBQbe::applyCriteria(const std::vector<hostfw::Criterion>& criteria)
{
    QStringList* s = statement();
    if (!dataSet_ || !s)
        throw rtl::EDatabaseError(QStringLiteral("%1: no tiene un conjunto de datos con sentencia")
                                      .arg(objectName()));
    const QStringList base = baseStatement();
    // An empty list makes this equal to the base, which removes the earlier selection.
    const QStringList next = base + renderLines(criteria); // raises before anything changes
    const QStringList previous = *s;
    const bool wasActive = dataSet_->active();
    // A large selection takes a while: the criteria dialog's place is repainted first and the
    // cursor says the window is busy until the rows are in.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Qt stacks override cursors, so each one set needs one restore; the destructor does it on the
    // throwing path too.
    struct RestoreCursor {
        ~RestoreCursor() { QGuiApplication::restoreOverrideCursor(); }
    } restoreCursor;
    dataSet_->close();
    *s = next;
    try {
        dataSet_->open();
    } catch (...) {
        *s = previous;
        // base_ and applied_ have not been touched yet, so they still describe the statement just
        // put back.
        if (wasActive) {
            try {
                dataSet_->open();
            } catch (...) {
                // The first error is the one to report.
            }
        }
        throw;
    }
    base_ = base;
    applied_ = next;
    Q_EMIT selectionApplied();
}

bool TNUDBQbe::execute()
{
    // Runs before the dataset and its fields are read, so changes the handler makes to them count
    // for this selection.
    if (onClick_)
        onClick_(this);
    // A dataset without persistent fields knows its fields once open.
    if (dataSet_ && dataSet_->fieldCount() == 0 && !dataSet_->active())
        dataSet_->open();
    const auto criteria = criteriaSource_(*this, selectableFields());
    if (!criteria)
        return false;
    applyCriteria(*criteria);
    return true;
}
