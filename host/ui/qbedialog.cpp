/*
 * Lets the user build a list of selection conditions, each a row with a field, an operator and as
 * many value editors as that operator takes. Changing the field refills the operators and rebuilds
 * the editors; changing the operator rebuilds only the editors. The selection protocol decides
 * which operators suit a column kind and how many values each needs, so the rows hold no such
 * rules themselves. On acceptance the dialog turns each row into a Criterion and has it checked,
 * and it stays open with an error message if one fails.
 */
#include "host/ui/qbedialog.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include "host/ui/dialogs.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "rtl/formatdatetime.h"

namespace hostfw {

namespace {

struct OpChoice {
    CriterionOp op;
    const char* label;
};

// The order here is the order in the operator box, and the first entry allowed for a field is its
// fallback choice. Labels are UTF-8 and are decoded when added.
const OpChoice kOperators[] = {
    {CriterionOp::Equal, "= igual a"},
    {CriterionOp::NotEqual, "<> distinto de"},
    {CriterionOp::Less, "< menor que"},
    {CriterionOp::Greater, "> mayor que"},
    {CriterionOp::LessEqual, "<= menor o igual a"},
    {CriterionOp::GreaterEqual, ">= mayor o igual a"},
    {CriterionOp::Like, "como (patrón con % y _)"},
    {CriterionOp::NotLike, "no como (patrón)"},
    {CriterionOp::Between, "entre"},
    {CriterionOp::NotBetween, "no entre"},
    {CriterionOp::In, "en la lista (separada por ;)"},
    {CriterionOp::NotIn, "no en la lista (separada por ;)"},
    {CriterionOp::IsNull, "es nulo"},
    {CriterionOp::IsNotNull, "no es nulo"},
};

// A negative value count marks operators that take a list of any length.
bool isList(CriterionOp op)
{
    return protocol::selection::valueCount(op) < 0;
}

// Every part is optional, because a validator must also accept the empty editor and half-typed
// numbers. An empty pattern means no validator is installed.
QString kindPattern(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::SmallInt:
    case ColumnKind::Integer:
        return QStringLiteral("[-+]?\\d{0,11}");
    case ColumnKind::Float:
        return QStringLiteral("[-+]?\\d{0,20}([.,]\\d{0,12})?");
    default:
        return QString();
    }
}

// A number as typed, with a decimal comma accepted.
QString numberText(const QString& s)
{
    QString t = s.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return t;
}

// Converts typed text according to the column kind, throwing EConvertError with the field's label
// when it cannot be used. Numbers are passed on as text with a decimal point, so "12,5" becomes
// "12.5" with no conversion to floating point here. Text is taken as it stands, even when empty.
rtl::Variant valueOf(const QbeField& f, const QString& text)
{
    switch (f.kind) {
    case ColumnKind::SmallInt:
    case ColumnKind::Integer:
    case ColumnKind::Float: {
        const QString t = numberText(text);
        if (t.isEmpty())
            throw rtl::EConvertError(QStringLiteral("Falta el valor de %1").arg(f.label));
        return rtl::Variant(t);
    }
    case ColumnKind::Date:
        try {
            return rtl::Variant::fromDate(rtl::strToDate(text.trimmed()));
        } catch (const rtl::EConvertError&) {
            // Rethrown so that the message names the field as well as the rejected text.
            throw rtl::EConvertError(QStringLiteral("'%1' no es una fecha válida para %2")
                                         .arg(text.trimmed(), f.label));
        }
    case ColumnKind::Text:
        return rtl::Variant(text);
    }
    return rtl::Variant(text);
}

} // namespace

QbeRow::QbeRow(const std::vector<QbeField>& fields, QWidget* parent)
    : QWidget(parent), fields_(fields)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    field_ = new QComboBox(this);
    field_->setObjectName(QStringLiteral("CmbCampo"));
    // The label is what the user sees; the name is stored as item data, where setField looks it
    // up. Items are added in the order of fields_, so a box index is also an index into fields_.
    for (const auto& f : fields_)
        field_->addItem(f.label, f.name);
    op_ = new QComboBox(this);
    op_->setObjectName(QStringLiteral("CmbOperador"));
    and_ = new QLabel(QStringLiteral("y"), this);
    remove_ = new QPushButton(QStringLiteral("Quitar"), this);
    remove_->setObjectName(QStringLiteral("BtnQuitar"));
    layout->addWidget(field_, 2);
    layout->addWidget(op_, 2);
    layout->addWidget(and_);
    layout->addWidget(remove_);
    // The operators must be filled first, since the editors depend on the chosen one. Signals are
    // connected after this, because filling the field box already changes its index before the
    // other widgets exist.
    fillOperators();
    rebuildEditors();
    connect(field_, &QComboBox::currentIndexChanged, this, [this] {
        fillOperators();
        rebuildEditors();
    });
    connect(op_, &QComboBox::currentIndexChanged, this, [this] { rebuildEditors(); });
}

// Falls back to a nameless text field when nothing is selected, so callers always get a valid
// reference.
const QbeField& QbeRow::currentField() const
{
    static const QbeField none{QString(), QString(), ColumnKind::Text, 0};
    const int i = field_->currentIndex();
    return i >= 0 && i < int(fields_.size()) ? fields_[size_t(i)] : none;
}

CriterionOp QbeRow::currentOperator() const
{
    return static_cast<CriterionOp>(op_->currentData().toInt());
}

// Lists the operators allowed for the current field and keeps the previous choice if it is still
// among them; otherwise the first one is selected.
void QbeRow::fillOperators()
{
    const CriterionOp keep = op_->count() ? currentOperator() : CriterionOp::Equal;
    // Clearing and refilling would fire index changes and rebuild the editors midway. As the
    // signal is blocked, whoever calls this must call rebuildEditors afterwards.
    const QSignalBlocker block(op_);
    op_->clear();
    for (const auto& c : kOperators)
        if (protocol::selection::allows(currentField().kind, c.op))
            op_->addItem(QString::fromUtf8(c.label), int(c.op));
    const int i = op_->findData(int(keep));
    op_->setCurrentIndex(i >= 0 ? i : 0);
}

// A list gets a plain line edit whatever the kind, because the number validator would refuse the
// semicolons and a date editor holds just one date.
QWidget* QbeRow::makeEditor(bool list)
{
    const QbeField& f = currentField();
    if (f.kind == ColumnKind::Date && !list) {
        auto* e = new QDateEdit(QDate::currentDate(), this);
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        e->setMinimumDate(QDate(1, 1, 1));
        return e;
    }
    auto* e = new QLineEdit(this);
    const QString pattern = kindPattern(f.kind);
    if (!pattern.isEmpty() && !list)
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), e));
    // A field without a positive size gets a limit of 1024 characters.
    if (f.kind == ColumnKind::Text && !list)
        e->setMaxLength(f.size > 0 ? f.size : 1024);
    return e;
}

// Discards the old editors along with what was typed in them, then creates those the operator
// needs: none for a count of 0, one for 1 or a list, two for 2.
void QbeRow::rebuildEditors()
{
    for (auto*& e : editors_) {
        // Deleting a widget also takes it out of the layout, so the positions computed below are
        // right. The pointers are nulled because editorCount and editor rely on them.
        delete e;
        e = nullptr;
    }
    const CriterionOp op = currentOperator();
    const int n = protocol::selection::valueCount(op);
    auto* layout = static_cast<QHBoxLayout*>(this->layout());
    // With two values the row reads field, operator, first editor, "y", second editor, remove
    // button, at positions 0 to 5.
    const int at = layout->indexOf(op_) + 1;
    if (n != 0) {
        editors_[0] = makeEditor(isList(op));
        editors_[0]->setObjectName(QStringLiteral("EdtValor1"));
        layout->insertWidget(at, editors_[0], 3);
    }
    if (n == 2) {
        editors_[1] = makeEditor(false);
        editors_[1]->setObjectName(QStringLiteral("EdtValor2"));
        layout->insertWidget(layout->indexOf(and_) + 1, editors_[1], 3);
    }
    and_->setVisible(n == 2);
}

QWidget* QbeRow::editor(int index) const
{
    return index >= 0 && index < 2 ? editors_[index] : nullptr;
}

int QbeRow::editorCount() const
{
    return (editors_[0] ? 1 : 0) + (editors_[1] ? 1 : 0);
}

// The name is matched without regard to case. A real change of field rebuilds the editors through
// the signal, so set the field first, then the operator, then the values.
bool QbeRow::setField(const QString& name)
{
    const int i = field_->findData(name, Qt::UserRole, Qt::MatchFixedString);
    if (i < 0)
        return false;
    field_->setCurrentIndex(i);
    return true;
}

// Returns false for an operator not offered for the current field, leaving the selection as it
// was.
bool QbeRow::setOperator(CriterionOp op)
{
    const int i = op_->findData(int(op));
    if (i < 0)
        return false;
    op_->setCurrentIndex(i);
    return true;
}

// Reads the row into a Criterion, throwing EConvertError when a value is missing or malformed.
// Operators without values leave the value list empty.
Criterion QbeRow::criterion() const
{
    const QbeField& f = currentField();
    Criterion c;
    c.column = f.name;
    c.kind = f.kind;
    c.op = currentOperator();
    const int n = protocol::selection::valueCount(c.op);
    auto textOf = [](QWidget* w) {
        if (auto* d = qobject_cast<QDateEdit*>(w))
            return rtl::dateToStr(rtl::fromQDate(d->date()));
        return static_cast<QLineEdit*>(w)->text();
    };
    if (n < 0) {
        for (const QString& item : textOf(editors_[0]).split(QLatin1Char(';'))) {
            // Blank items are skipped, so "1; ;2;" gives two values. Text items are trimmed here
            // because valueOf leaves text untouched.
            if (!item.trimmed().isEmpty())
                c.values.push_back(valueOf(f, f.kind == ColumnKind::Text ? item.trimmed() : item));
        }
        if (c.values.empty())
            throw rtl::EConvertError(QStringLiteral("Falta la lista de valores de %1")
                                         .arg(f.label));
    } else {
        for (int i = 0; i < n; ++i) {
            // A date editor already holds a date, so it is converted directly rather than
            // formatted and parsed again.
            if (auto* d = qobject_cast<QDateEdit*>(editors_[i]))
                c.values.push_back(rtl::Variant::fromDate(rtl::fromQDate(d->date())));
            else
                c.values.push_back(valueOf(f, textOf(editors_[i])));
        }
    }
    return c;
}

QbeDialog::QbeDialog(std::vector<QbeField> fields, QWidget* parent)
    : QDialog(parent), fields_(std::move(fields))
{
    setObjectName(QStringLiteral("DlgSeleccion"));
    setWindowTitle(QStringLiteral("Selección"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Registros que cumplen todas las condiciones:"),
                                 this));
    auto* area = new QScrollArea(this);
    area->setWidgetResizable(true);
    auto* holder = new QWidget(area);
    rowsLayout_ = new QVBoxLayout(holder);
    // This stretch stays the last item and pushes the rows to the top; addRow relies on it being
    // there.
    rowsLayout_->addStretch(1);
    area->setWidget(holder);
    layout->addWidget(area, 1);
    auto* add = new QPushButton(QStringLiteral("&Agregar condición"), this);
    add->setObjectName(QStringLiteral("BtnAgregar"));
    add->setEnabled(!fields_.empty());
    layout->addWidget(add, 0, Qt::AlignLeft);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Aceptar"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Cancelar"));
    layout->addWidget(box);
    connect(add, &QPushButton::clicked, this, [this] { addRow(); });
    connect(box, &QDialogButtonBox::accepted, this, &QbeDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QbeDialog::reject);
    resize(720, 320);
}

// Returns null when there are no fields to choose from. The dialog owns the row through Qt's
// parent mechanism, and rows_ only refers to it.
QbeRow* QbeDialog::addRow()
{
    if (fields_.empty())
        return nullptr;
    auto* r = new QbeRow(fields_, this);
    // Inserts just before the stretch: with two rows the count is 3, so the new row goes to index
    // 2.
    rowsLayout_->insertWidget(rowsLayout_->count() - 1, r);
    rows_.push_back(r);
    connect(r->removeButton(), &QPushButton::clicked, this, [this, r] { removeRow(r); });
    return r;
}

void QbeDialog::removeRow(QbeRow* row)
{
    const auto it = std::find(rows_.begin(), rows_.end(), row);
    if (it == rows_.end())
        return;
    rows_.erase(it);
    // The row's own button may be emitting the signal that led here, so deleting the row at once
    // would destroy the sender in mid-signal. It leaves rows_ immediately, so criteria() no longer
    // sees it.
    row->deleteLater();
    row->hide();
}

// Returns the conditions in the order the rows were added, and an empty list when there are none.
// The first row that fails stops the whole call with its exception.
std::vector<Criterion> QbeDialog::criteria() const
{
    std::vector<Criterion> out;
    for (const QbeRow* r : rows_) {
        out.push_back(r->criterion());
        protocol::selection::renderCriterion(out.back()); // the same check the button makes
    }
    return out;
}

// Runs criteria() just for its checks and drops the result. On failure the base accept is not
// reached, so the dialog stays open with the entries intact.
void QbeDialog::accept()
{
    try {
        (void)criteria();
    } catch (const rtl::Exception& e) {
        showError(windowTitle(), e.message());
        return;
    }
    QDialog::accept();
}

} // namespace hostfw
