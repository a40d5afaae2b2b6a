/*
 * Holds the rows of a dataset in memory and lets callers open, walk, filter and edit them. Opening
 * binds the fields, makes one column store per field, loads the rows and ends in finishOpen();
 * from then on columns_[i] belongs to fieldList_[i], and each column has one cell per entry of
 * calculated_. Rows are addressed in two ways: a buffer index counts all stored rows, while
 * visible_ lists the buffer indexes that pass the filter and cursor_ is a position in that list.
 * Edits live in editRow_ until post() writes them to the columns. Calculated fields are worked out
 * on first use.
 */
#include "host/data/dataset.h"

#include <algorithm>
#include <limits>

#include "rtl/errors.h"

using rtl::Variant;

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw rtl::EDatabaseError(message);
}

// Splits "A; B;;C" into A, B and C: blanks around names and empty parts are dropped.
QStringList splitFieldList(const QString& list)
{
    QStringList out;
    for (const QString& part : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            out << name;
    }
    return out;
}

} // namespace

TDataSet::TDataSet(QObject* owner) : QObject(owner) {}

TDataSet::~TDataSet() = default;

// ---------------------------------------------------------------- state

void TDataSet::setActive(bool value)
{
    value ? open() : close();
}

// Fills the buffer of a dataset being opened, row by row as a source reads them.
class TDataSet::BufferSink : public hostfw::PacketSink {
public:
    explicit BufferSink(TDataSet& ds) : ds_(ds) {}
    bool begun() const { return begun_; }
    // The steps depend on each other: columns are made from the bound fields, and the load plan
    // asks those columns how they store a value. A later call is ignored, since it would throw
    // away the rows read so far.
    void begin(const std::vector<hostfw::DataPacketField>& fields, size_t rowHint) override
    {
        if (begun_)
            return;
        begun_ = true;
        hostfw::DataPacket meta;
        meta.fields = fields;
        ds_.bindFields(meta);
        ds_.resetColumns();
        movable_ = ds_.movableColumns();
        plan_ = ds_.loadPlan();
        // Believe the hint only so far: a bad one must not reserve memory for nothing.
        const size_t reserve = std::min<size_t>(rowHint, 1u << 20);
        for (auto& c : ds_.columns_)
            c.reserve(reserve);
        ds_.calculated_.reserve(reserve);
    }
    void expect(size_t rows) override
    {
        // A guess from the bytes read: bounded, and room only ever grows here.
        const size_t reserve = std::min<size_t>(rows, 1u << 24);
        for (auto& c : ds_.columns_)
            c.reserve(reserve);
        if (reserve > ds_.calculated_.capacity())
            ds_.calculated_.reserve(reserve);
    }
    void row(std::vector<Variant>& values) override { ds_.loadRow(values, movable_); }
    void rowPlain(std::vector<Variant>& values,
                  const std::vector<hostfw::PlainCell>& plain) override
    {
        ds_.loadRowPlain(values, plain, plan_);
    }

private:
    TDataSet& ds_;
    bool begun_ = false;
    std::vector<char> movable_;
    std::vector<LoadStep> plan_;
};

// Tries the streamed way first, where doOpenInto() feeds rows straight into the columns. If it
// returns false, doOpen() fills a whole packet and openFrom() loads that, starting again from
// fresh fields and columns.
void TDataSet::open()
{
    if (active())
        return;
    if (beforeOpen_)
        beforeOpen_(*this);
    {
        BufferSink sink(*this);
        bool streamed = false;
        try {
            streamed = doOpenInto(sink);
            if (streamed) {
                // A source may finish without ever calling begin(); the fields and columns still
                // have to be set up, here for a result with no columns.
                if (!sink.begun())
                    sink.begin({}, 0);
                for (auto& c : columns_)
                    c.squeeze();
                calculated_.shrink_to_fit();
                // Done before finishOpen(), while a failure can still be undone: a filter that
                // names a missing field raises an error in fieldByName(), and the dataset stays
                // closed.
                parseFilter();
            }
        } catch (...) {
            // Before begin() neither fields nor columns were touched, so there is nothing to take
            // back.
            if (sink.begun())
                abortOpen();
            throw;
        }
        if (streamed) {
            finishOpen();
            return;
        }
    }
    hostfw::DataPacket packet;
    doOpen(packet);
    openFrom(std::move(packet));
}

// Undoes an open that failed before finishOpen(). The dataset never became active, so no closed
// signal is sent and no close handler runs. Columns go before the dynamic fields they were made
// for.
void TDataSet::abortOpen()
{
    filterTerms_.clear();
    columns_.clear();
    calculated_.clear();
    dropDynamicFields();
    doClose();
}

// Loads a ready packet as the new content, closing the dataset first if it is open. The packet is
// taken by value so that its rows can be moved into the columns.
void TDataSet::openFrom(hostfw::DataPacket packet)
{
    if (active())
        close();
    try {
        bindFields(packet);
        resetColumns();
        loadPacketRows(std::move(packet));
        parseFilter();
    } catch (...) {
        abortOpen();
        throw;
    }
    finishOpen();
}

// The step shared by both ways of opening, run once the rows are loaded and the filter is parsed.
void TDataSet::finishOpen()
{
    state_ = dsBrowse;
    // Emptied first so that refilter() finds no current row to keep and starts at the top.
    visible_.clear();
    refilter();
    cursor_ = visible_.empty() ? -1 : 0;
    // Set after refilter(), which leaves bof_ false when there are rows; a freshly opened dataset
    // stands at its beginning. With no rows both flags are true.
    bof_ = true;
    eof_ = visible_.empty();
    Q_EMIT opened();
    if (afterOpen_)
        afterOpen_(*this);
    scrolled();
}

// An edit in progress is dropped, not posted. doClose() still finds the rows and fields in place;
// they are released after it.
void TDataSet::close()
{
    if (!active())
        return;
    if (beforeClose_)
        beforeClose_(*this);
    if (state_ == dsEdit || state_ == dsInsert)
        cancel();
    doClose();
    columns_.clear();
    calculated_.clear();
    visible_.clear();
    cursor_ = -1;
    eof_ = bof_ = true;
    state_ = dsInactive;
    dropDynamicFields();
    Q_EMIT closed();
    if (afterClose_)
        afterClose_(*this);
}

void TDataSet::checkActive() const
{
    if (!active())
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

// Called before each move and before an append: a pending edit is posted first. If post() throws,
// the caller has not moved yet and the edit stays open.
void TDataSet::checkBrowse(const char*)
{
    checkActive();
    if (state_ == dsEdit || state_ == dsInsert)
        post();
}

bool TDataSet::canModify() const
{
    return doCanModify();
}

// ---------------------------------------------------------------- fields

void TDataSet::renumberFields()
{
    for (size_t i = 0; i < fieldList_.size(); ++i)
        fieldList_[i]->index_ = static_cast<int>(i);
}

TField* TDataSet::field(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return fieldList_[index];
}

TField* TDataSet::findField(const QString& name) const
{
    // Case folding keeps the length: other lengths are passed over without folding.
    for (TField* f : fieldList_)
        if (f->fieldName().size() == name.size() &&
            f->fieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

// For callers that need the field: a missing name is an error here and a null pointer in
// findField().
TField* TDataSet::fieldByName(const QString& name) const
{
    if (TField* f = findField(name))
        return f;
    fail(QStringLiteral("Field '%1' not found").arg(name));
}

QStringList TDataSet::fieldNames() const
{
    QStringList out;
    for (TField* f : fieldList_)
        out << f->fieldName();
    return out;
}

// Fields added here are persistent: they outlive close(), and once one of them is a data field
// they decide which columns of a source are shown. Refused while open, because the columns are
// laid out for the present field list. The dataset owns the field; the returned pointer is valid
// until it is removed.
TField* TDataSet::addField(const QString& name, TFieldType type, int size, TFieldKind kind)
{
    if (active())
        fail(QStringLiteral("Cannot perform this operation on an open dataset"));
    if (findField(name))
        fail(QStringLiteral("Duplicate field name '%1'").arg(name));
    auto f = std::make_unique<TField>(this, name, type, size, kind);
    f->persistent_ = true;
    TField* raw = f.get();
    ownedFields_.push_back(std::move(f));
    fieldList_.push_back(raw);
    renumberFields();
    return raw;
}

void TDataSet::removePersistentFields()
{
    if (active())
        fail(QStringLiteral("Cannot perform this operation on an open dataset"));
    fieldList_.clear();
    ownedFields_.clear();
}

// Ties the field list to the columns of a source. With persistent data fields only these are used,
// found by name, and a name the source lacks is an error; further source columns are not shown.
// Otherwise each source column gets a field of its own, followed by the persistent fields, which
// are then all calculated.
void TDataSet::bindFields(const hostfw::DataPacket& packet)
{
    dropDynamicFields();
    std::vector<TField*> persistent = fieldList_;
    const bool hasPersistentData = std::any_of(persistent.begin(), persistent.end(),
                                               [](TField* f) { return !f->isCalculated(); });
    std::vector<TField*> list;
    if (hasPersistentData) {
        for (TField* f : persistent) {
            if (!f->isCalculated()) {
                f->column_ = packet.fieldIndex(f->fieldName());
                if (f->column_ < 0)
                    fail(QStringLiteral("Field '%1' not found").arg(f->fieldName()));
            }
            list.push_back(f);
        }
    } else {
        for (size_t c = 0; c < packet.fields.size(); ++c) {
            const auto& meta = packet.fields[c];
            auto f = std::make_unique<TField>(this, meta.name, meta.type, meta.size, fkData);
            f->required_ = meta.required;
            // An auto-increment field is read-only even if the source does not say so.
            f->readOnly_ = meta.readOnly || meta.type == ftAutoInc;
            f->column_ = static_cast<int>(c);
            list.push_back(f.get());
            ownedFields_.push_back(std::move(f));
        }
        for (TField* f : persistent)
            list.push_back(f);
    }
    fieldList_ = std::move(list);
    renumberFields();
}

// Destroys the fields that bindFields() made, so pointers to them must not be kept across a close.
// Persistent fields are only moved between owners; their addresses stay valid and they return to
// the order in which they were added.
void TDataSet::dropDynamicFields()
{
    std::vector<std::unique_ptr<TField>> keep;
    for (auto& f : ownedFields_)
        if (f->persistent_)
            keep.push_back(std::move(f));
    ownedFields_ = std::move(keep);
    fieldList_.clear();
    for (auto& f : ownedFields_)
        fieldList_.push_back(f.get());
    renumberFields();
}

// Makes an empty column for each field, calculated ones too, so that one index serves both lists.
// Two fields reading the same source column each get their own copy.
void TDataSet::resetColumns()
{
    columns_.clear();
    calculated_.clear();
    columns_.reserve(fieldList_.size());
    for (const TField* f : fieldList_)
        columns_.emplace_back(hostfw::ColumnStore::nativeTypeFor(f->dataType()));
}

// Copies the rows and leaves the packet as it was; the overload for a packet that may be used up
// moves them. Room is counted on top of the rows already held, as these are added at the end.
void TDataSet::loadPacketRows(const hostfw::DataPacket& packet)
{
    const int n = fieldCount();
    for (auto& c : columns_)
        c.reserve(calculated_.size() + packet.rows.size());
    calculated_.reserve(calculated_.size() + packet.rows.size());
    for (const auto& src : packet.rows) {
        for (int i = 0; i < n; ++i) {
            const TField* f = fieldList_[i];
            // Calculated fields have no source column, and a source row may be shorter than the
            // field list. The cell is still added as Null, or the columns would get out of step.
            if (f->column_ < 0 || f->column_ >= static_cast<int>(src.size()))
                columns_[i].appendNull();
            else
                columns_[i].append(f->convert(src[size_t(f->column_)]));
        }
        // 0 means that the calculated fields of this row have not been worked out yet.
        calculated_.push_back(0);
    }
}

std::vector<char> TDataSet::movableColumns() const
{
    // A column read by two fields is moved only into the last of them.
    const int n = fieldCount();
    std::vector<char> movable(size_t(n), 1);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (fieldList_[j]->column_ == fieldList_[i]->column_)
                movable[size_t(i)] = 0;
    return movable;
}

// Adds one row, giving each column exactly one cell. Cells marked movable are emptied into the
// buffer, so the caller must not rely on the content of src afterwards.
void TDataSet::loadRow(std::vector<Variant>& src, const std::vector<char>& movable)
{
    const int n = fieldCount();
    for (int i = 0; i < n; ++i) {
        const TField* f = fieldList_[i];
        if (f->column_ < 0 || f->column_ >= static_cast<int>(src.size())) {
            columns_[i].appendNull();
            continue;
        }
        Variant& cell = src[size_t(f->column_)];
        columns_[i].append(movable[size_t(i)] ? f->convert(std::move(cell)) : f->convert(cell));
    }
    calculated_.push_back(0);
}

// Settles once per field what would otherwise be asked for each cell: where the value comes from,
// whether it may be moved and whether a plain value can go into the column unconverted.
std::vector<TDataSet::LoadStep> TDataSet::loadPlan() const
{
    const std::vector<char> movable = movableColumns();
    std::vector<LoadStep> plan(fieldList_.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        const TField* f = fieldList_[i];
        LoadStep& s = plan[i];
        s.field = f;
        // SIZE_MAX lies beyond the end of each row, so loadRowPlain() needs just one test for
        // calculated fields and short rows.
        s.source = f->column_ < 0 ? SIZE_MAX : size_t(f->column_);
        s.movable = movable[i] != 0;
        const quint16 kept = f->plainTypeKept();
        s.store = kept == rtl::varEmpty ? hostfw::ColumnStore::PlainStore::kNone
                                        : columns_[i].plainStore(kept);
        if (s.store != hostfw::ColumnStore::PlainStore::kNone)
            s.direct = kept;
        // Bytes are never fewer than UTF-16 units: up to the size in bytes the text fits.
        const bool memo = f->dataType() == ftMemo || f->dataType() == ftWideMemo;
        // The 32-bit maximum is there for the column, which keeps text lengths in 32 bits and does
        // not check them in appendNativeUtf8().
        s.textLimit = std::min<size_t>(memo || f->size() <= 0 ? SIZE_MAX : size_t(f->size()),
                                       std::numeric_limits<quint32>::max());
    }
    return plan;
}

// Adds one row whose cells come in two forms: a plain cell with a type holds the value itself, and
// one of type varEmpty, or missing from plain, leaves it in src. Plain values that the plan allows
// go straight into the column; the others take the way through convert().
void TDataSet::loadRowPlain(std::vector<Variant>& src, const std::vector<hostfw::PlainCell>& plain,
                            const std::vector<LoadStep>& plan)
{
    using Store = hostfw::ColumnStore::PlainStore;
    const size_t cells = src.size();
    const size_t plainCells = std::min(plain.size(), cells);
    for (size_t i = 0; i < plan.size(); ++i) {
        const LoadStep& s = plan[i];
        hostfw::ColumnStore& column = columns_[i];
        if (s.source >= cells) {
            column.appendNull();
            continue;
        }
        if (s.source < plainCells && plain[s.source].type != rtl::varEmpty) {
            const hostfw::PlainCell& p = plain[s.source];
            if (p.type == rtl::varNull) { // what convert() and append() make of a Null
                column.appendNull();
                continue;
            }
            // Inside the switch, continue goes on with the next field, its cell being stored,
            // while break falls out to the conversion below. Each path must add exactly one cell.
            if (p.type == s.direct) {
                switch (s.store) {
                case Store::kInt:
                    column.appendNativeInt(p.integer);
                    continue;
                case Store::kDouble:
                    column.appendNativeDouble(p.number);
                    continue;
                case Store::kText:
                    // With a size of 5, "hola" has 4 bytes and goes straight in. "ñandú" has 5
                    // UTF-16 units but 7 bytes, so the limit cannot decide and the field is asked.
                    if (p.text.size() <= s.textLimit) {
                        column.appendNativeUtf8(p.text);
                        continue;
                    }
                    // Longer in bytes than the size: the field counts its units.
                    if (s.field->keepsPlain(p) && column.appendUtf8(p.text))
                        continue;
                    break;
                case Store::kNone:
                    break;
                }
            }
            // A value the field does not keep as it is goes through convert().
            column.append(s.field->convert(p.toVariant()));
            continue;
        }
        Variant& cell = src[s.source];
        column.append(s.movable ? s.field->convert(std::move(cell)) : s.field->convert(cell));
    }
    calculated_.push_back(0);
}

void TDataSet::loadPacketRows(hostfw::DataPacket&& packet)
{
    const std::vector<char> movable = movableColumns();
    for (auto& c : columns_)
        c.reserve(calculated_.size() + packet.rows.size());
    calculated_.reserve(calculated_.size() + packet.rows.size());
    for (auto& src : packet.rows) {
        loadRow(src, movable);
        // The packet shrinks as the buffer grows: the two never both hold every row.
        std::vector<Variant>().swap(src);
    }
    packet.rows.clear();
    packet.rows.shrink_to_fit();
}

// Returns a copy of the row: changing it does not touch the buffer until storeRow() puts it back.
TDataSet::Row TDataSet::bufferRow(int index) const
{
    Row row;
    row.values.reserve(columns_.size());
    for (const auto& c : columns_)
        row.values.push_back(c.get(index));
    row.calculated = calculated_[size_t(index)] != 0;
    return row;
}

// Only reads the row, though it takes an rvalue, so post() can keep the room of editRow_.
void TDataSet::appendRow(Row&& row)
{
    for (size_t i = 0; i < columns_.size(); ++i)
        columns_[i].append(row.values[i]);
    calculated_.push_back(row.calculated ? 1 : 0);
}

void TDataSet::storeRow(int bufferIndex, const Row& row)
{
    for (size_t i = 0; i < columns_.size(); ++i)
        columns_[i].set(bufferIndex, row.values[i]);
    calculated_[size_t(bufferIndex)] = row.calculated ? 1 : 0;
}

// ---------------------------------------------------------------- values

Variant TDataSet::fieldValue(const TField& field) const
{
    const int i = field.index_;
    // A field of another dataset, or one no longer in the list, may carry an index that is valid
    // here; comparing the pointer keeps it from reading a strange column.
    if (i < 0 || i >= fieldCount() || fieldList_[i] != &field)
        return Variant::null();
    if (state_ == dsCalcFields && calcIndex_ >= 0)
        return columns_[size_t(i)].get(calcIndex_);
    if (state_ == dsEdit || state_ == dsInsert)
        return editRow_.values[i];
    const int b = currentBufferIndex();
    if (b < 0)
        return Variant::null();
    if (field.isCalculated())
        const_cast<TDataSet*>(this)->ensureCalculated(b);
    return columns_[size_t(i)].get(b);
}

// Writes to the edit record, not to the buffer. The exception is a calculation in progress, where
// only calculated fields may be set and their values go straight into the column of the row being
// calculated.
void TDataSet::setFieldValue(TField& field, Variant value)
{
    const int i = field.index_;
    if (i < 0 || i >= fieldCount() || fieldList_[i] != &field)
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (state_ == dsCalcFields) {
        if (!field.isCalculated())
            fail(QStringLiteral("Field '%1' cannot be modified").arg(field.fieldName()));
        columns_[size_t(i)].set(calcIndex_, value);
        return;
    }
    if (state_ != dsEdit && state_ != dsInsert)
        fail(QStringLiteral("Dataset not in edit or insert mode"));
    if (field.readOnly())
        fail(QStringLiteral("Field '%1' cannot be modified").arg(field.fieldName()));
    editRow_.values[i] = std::move(value);
    modified_ = true;
}

// Runs the calculation handler for a row unless its flag says it is done. During the call state_
// and calcIndex_ point fieldValue() and setFieldValue() at this row, whatever the cursor is on;
// both are restored afterwards, so it can be used in the middle of an edit or of another row's
// calculation.
void TDataSet::ensureCalculated(int bufferIndex)
{
    if (calculated_[size_t(bufferIndex)])
        return;
    // Set before the handler runs, so that a read leading back to this row does not start it
    // again. With no handler the row simply counts as done.
    calculated_[size_t(bufferIndex)] = 1;
    if (!onCalcFields_)
        return;
    // Cleared first: a field the handler does not set this time must not keep its earlier result.
    for (TField* f : fieldList_)
        if (f->isCalculated())
            columns_[size_t(f->index_)].set(bufferIndex, Variant::null());
    const TDataSetState saved = state_;
    const int savedCalc = calcIndex_;
    state_ = dsCalcFields;
    calcIndex_ = bufferIndex;
    try {
        onCalcFields_(*this);
    } catch (...) {
        state_ = saved;
        calcIndex_ = savedCalc;
        // After a failure the row counts as not calculated, and the next read tries again.
        calculated_[size_t(bufferIndex)] = 0;
        throw;
    }
    state_ = saved;
    calcIndex_ = savedCalc;
}

// Reads any visible row without moving the cursor. row is a position in visible_ and not a buffer
// index.
Variant TDataSet::recordValue(int row, int fieldIndex)
{
    checkActive();
    if (row < 0 || row >= static_cast<int>(visible_.size()))
        throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(row));
    TField* f = field(fieldIndex);
    const int b = visible_[row];
    // The row being edited shows its unposted values. A record being inserted is not in visible_
    // yet and cannot be reached here.
    if ((state_ == dsEdit && b == editIndex_))
        return editRow_.values[fieldIndex];
    if (f->isCalculated())
        ensureCalculated(b);
    return columns_[size_t(fieldIndex)].get(b);
}

QString TDataSet::recordText(int row, int fieldIndex)
{
    return recordValue(row, fieldIndex).toStringOrEmpty();
}

// ---------------------------------------------------------------- navigation

int TDataSet::currentBufferIndex() const
{
    if (cursor_ < 0 || cursor_ >= static_cast<int>(visible_.size()))
        return -1;
    return visible_[cursor_];
}

// The signal comes first, and a slot may close the dataset, so active() is asked again before the
// handler runs.
void TDataSet::scrolled()
{
    Q_EMIT currentChanged(cursor_);
    if (afterScroll_ && active())
        afterScroll_(*this);
}

void TDataSet::first()
{
    checkBrowse("first");
    cursor_ = visible_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = visible_.empty();
    scrolled();
}

void TDataSet::last()
{
    checkBrowse("last");
    // With no visible rows this gives -1, the cursor value for no record.
    cursor_ = static_cast<int>(visible_.size()) - 1;
    eof_ = true;
    bof_ = visible_.empty();
    scrolled();
}

// Moving past the last row leaves the cursor on it and only sets eof_, without a scroll event.
// With 3 rows and the cursor on 0, two calls reach 1 and 2 and the third sets eof_, so a loop
// until eof() sees each row once.
void TDataSet::next()
{
    checkBrowse("next");
    if (cursor_ + 1 < static_cast<int>(visible_.size())) {
        ++cursor_;
        eof_ = false;
        bof_ = false;
        scrolled();
    } else {
        eof_ = true;
        bof_ = visible_.empty();
    }
}

// The mirror of next(): on the first row only bof_ is set and the cursor stays.
void TDataSet::prior()
{
    checkBrowse("prior");
    if (cursor_ > 0) {
        --cursor_;
        bof_ = false;
        eof_ = false;
        scrolled();
    } else {
        bof_ = true;
        eof_ = visible_.empty();
    }
}

bool TDataSet::eof() const
{
    return !active() || eof_;
}
bool TDataSet::bof() const
{
    return !active() || bof_;
}

int TDataSet::recordCount() const
{
    return active() ? static_cast<int>(visible_.size()) : 0;
}

// Counts from 1 among the visible rows; 0 stands for no current row and for a record being
// inserted.
int TDataSet::recNo() const
{
    if (!active() || state_ == dsInsert)
        return 0;
    return cursor_ < 0 ? 0 : cursor_ + 1;
}

void TDataSet::setRecNo(int value)
{
    checkBrowse("recno");
    // A number out of range is ignored and the cursor stays, though a pending edit has been posted
    // by then.
    if (value < 1 || value > static_cast<int>(visible_.size()))
        return;
    cursor_ = value - 1;
    eof_ = bof_ = false;
    scrolled();
}

// Spreads the key values for the overload below, which checks their number. An array gives one
// value per element, from its own low bound, which need not be 0; anything else counts as a single
// value.
bool TDataSet::locate(const QString& keyFields, const Variant& keyValues, TLocateOptions options)
{
    const QStringList names = splitFieldList(keyFields);
    rtl::VariantList values;
    if (names.size() == 1 && !keyValues.isArray()) {
        values.push_back(keyValues);
    } else if (keyValues.isArray()) {
        for (int i = keyValues.arrayLowBound(); i <= keyValues.arrayHighBound(); ++i)
            values.push_back(keyValues.at(i));
    } else {
        values.push_back(keyValues);
    }
    return locate(keyFields, values, options);
}

// Searches the visible rows from the top and stops at the first in which all keys match. Without a
// match the cursor stays where it is, but a pending edit has already been posted.
bool TDataSet::locate(const QString& keyFields, const rtl::VariantList& keyValues,
                      TLocateOptions options)
{
    checkBrowse("locate");
    const QStringList names = splitFieldList(keyFields);
    if (names.isEmpty() || static_cast<int>(keyValues.size()) != names.size())
        fail(QStringLiteral("Locate: %1 key values for %2 fields")
                 .arg(keyValues.size())
                 .arg(names.size()));
    std::vector<TField*> keys;
    for (const QString& n : names)
        keys.push_back(fieldByName(n));
    auto matches = [&](const Variant& v, const Variant& key, TField* f) {
        // Null matches Null and nothing else; without this a partial search could compare it as
        // empty text.
        if (v.isEmptyOrNull() || key.isEmptyOrNull())
            return v.isEmptyOrNull() && key.isEmptyOrNull();
        // The options apply to string and memo fields only. With loPartialKey "Mad" finds
        // "Madrid", and "mad" finds it only with loCaseInsensitive added; fields of other types
        // are compared whole.
        if ((options & (loCaseInsensitive | loPartialKey)) && isStringTypeOrMemo(f)) {
            const QString a = v.toString();
            const QString b = key.toString();
            const auto cs = (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
            return (options & loPartialKey) ? a.startsWith(b, cs) : a.compare(b, cs) == 0;
        }
        try {
            return v == key;
        } catch (const rtl::EVariantError&) {
            // A key that cannot be compared with the field's value is no match, and the search
            // goes on.
            return false;
        }
    };
    for (int r = 0; r < static_cast<int>(visible_.size()); ++r) {
        const int b = visible_[r];
        bool all = true;
        for (size_t k = 0; k < keys.size() && all; ++k) {
            if (keys[k]->isCalculated())
                ensureCalculated(b);
            all = matches(columns_[size_t(keys[k]->index_)].get(b), keyValues[k], keys[k]);
        }
        if (all) {
            cursor_ = r;
            eof_ = bof_ = false;
            scrolled();
            return true;
        }
    }
    return false;
}

bool TDataSet::isStringTypeOrMemo(const TField* f)
{
    return hostfw::isStringType(f->dataType()) || hostfw::isMemoType(f->dataType());
}

// ---------------------------------------------------------------- editing

void TDataSet::append()
{
    checkBrowse("append");
    if (!canModify())
        fail(QStringLiteral("Cannot modify a read-only dataset"));
    // The record's room is kept from one append to the next.
    editRow_.values.assign(size_t(fieldCount()), Variant::null());
    editRow_.calculated = false;
    editIndex_ = -1;
    // Must come before the defaults and the handler: setFieldValue() accepts values only in an
    // edit state.
    state_ = dsInsert;
    modified_ = false;
    for (TField* f : fieldList_)
        if (!f->isCalculated())
            editRow_.values[f->index_] = doNewValue(*f);
    if (onNewRecord_)
        onNewRecord_(*this);
    // Values set by the handler for a new record do not count as changes by the user.
    modified_ = false;
}

// Works on a copy of the current row, so cancel() has nothing to restore. With no current row it
// starts a new record instead.
void TDataSet::edit()
{
    checkActive();
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    if (!canModify())
        fail(QStringLiteral("Cannot modify a read-only dataset"));
    const int b = currentBufferIndex();
    if (b < 0) {
        append();
        return;
    }
    editRow_ = bufferRow(b);
    editIndex_ = b;
    state_ = dsEdit;
    modified_ = false;
}

// Checks the record, lets doBeforePost() act, and only then writes to the buffer: an exception
// from any of these steps leaves the dataset in its edit state with the values kept.
void TDataSet::post()
{
    checkActive();
    if (state_ != dsEdit && state_ != dsInsert)
        fail(QStringLiteral("Dataset not in edit or insert mode"));
    if (beforePost_)
        beforePost_(*this);
    for (TField* f : fieldList_) {
        // Calculated fields have no value to check here, and an auto-increment field may still be
        // empty.
        if (f->isCalculated() || !f->required() || f->autoIncrement())
            continue;
        if (editRow_.values[f->index_].isEmptyOrNull())
            fail(QStringLiteral("Field '%1' must have a value").arg(f->fieldName()));
    }
    const bool inserting = state_ == dsInsert;
    // A new row goes to the end, so the present count is the index it will get: 5 with rows 0 to
    // 4.
    const int target = inserting ? bufferCount() : editIndex_;
    doBeforePost(target, inserting);
    // The stored row must be calculated anew, as its calculated values may rest on fields that
    // were changed.
    editRow_.calculated = false;
    if (inserting)
        appendRow(std::move(editRow_));
    else
        storeRow(target, editRow_);
    editRow_.values.clear();
    editIndex_ = -1;
    state_ = dsBrowse;
    modified_ = false;
    // Only the posted row can change its visibility.
    const bool passes = !(filtered_ && !filterTerms_.empty()) || rowPassesAt(target);
    if (inserting) {
        if (passes) {
            visible_.push_back(target);
            cursor_ = static_cast<int>(visible_.size()) - 1;
        }
    } else {
        // If the edited row no longer passes the filter it leaves the list, and the cursor keeps
        // its position, which is now the following row. With the last of 3 rows gone, position 2
        // is brought back to 1 below.
        const auto it = std::find(visible_.begin(), visible_.end(), target);
        if (it != visible_.end() && !passes)
            visible_.erase(it);
        else if (it != visible_.end())
            cursor_ = static_cast<int>(it - visible_.begin());
    }
    if (cursor_ >= static_cast<int>(visible_.size()))
        cursor_ = static_cast<int>(visible_.size()) - 1;
    eof_ = bof_ = visible_.empty();
    doAfterPost(target, inserting);
    Q_EMIT rowsChanged();
    if (afterPost_)
        afterPost_(*this);
    scrolled();
}

// Drops the edit record. The cursor was not moved by append() or edit(), so it is still on the row
// that was current before.
void TDataSet::cancel()
{
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    editRow_ = Row();
    editIndex_ = -1;
    state_ = dsBrowse;
    modified_ = false;
    scrolled();
}

// During an insert there is no stored row to delete, so only the new record is given up.
void TDataSet::deleteRecord()
{
    checkActive();
    if (state_ == dsInsert) {
        cancel();
        return;
    }
    if (state_ == dsEdit)
        cancel();
    const int b = currentBufferIndex();
    if (b < 0)
        fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
    if (!canModify())
        fail(QStringLiteral("Cannot modify a read-only dataset"));
    doBeforeDelete(b);
    // The row after the deleted one moves up into its place, so the same position is kept; after
    // deleting the last row the cursor goes back by one.
    const int keep = cursor_;
    removeBufferRow(b);
    doAfterDelete(b);
    if (visible_.empty()) {
        cursor_ = -1;
        eof_ = bof_ = true;
    } else {
        cursor_ = std::min(keep, static_cast<int>(visible_.size()) - 1);
        eof_ = bof_ = false;
    }
    scrolled();
}

// Erasing shifts all later rows down by one, so visible_ has to follow: removing row 2 turns 0, 2,
// 3 into 0, 2, where the 2 is the former row 3.
void TDataSet::removeBufferRow(int index)
{
    for (auto& c : columns_)
        c.erase(index);
    calculated_.erase(calculated_.begin() + index);
    std::vector<int> vis;
    for (int b : visible_) {
        if (b == index)
            continue;
        vis.push_back(b > index ? b - 1 : b);
    }
    visible_ = std::move(vis);
    Q_EMIT rowsChanged();
}

// Removes the rows but leaves the dataset open with its fields and columns. An edit is cancelled
// first, since editIndex_ would point to a row that is gone.
void TDataSet::clearBuffer()
{
    if (state_ == dsEdit || state_ == dsInsert)
        cancel();
    for (auto& c : columns_)
        c.clear();
    calculated_.clear();
    visible_.clear();
    cursor_ = -1;
    eof_ = bof_ = true;
    Q_EMIT rowsChanged();
    scrolled();
}

// ---------------------------------------------------------------- filter

void TDataSet::setFilter(const QString& text)
{
    filter_ = text;
    // On a closed dataset the text is only kept; its names can be looked up once the fields are
    // bound, and opening parses it.
    if (active()) {
        parseFilter();
        if (filtered_) {
            refilter();
            first();
        }
    }
}

void TDataSet::setFiltered(bool value)
{
    if (filtered_ == value)
        return;
    filtered_ = value;
    if (active()) {
        parseFilter();
        refilter();
        first();
    }
}

// The terms hold field indexes, not pointers, so they are valid only for the present field list
// and are parsed again at each open.
void TDataSet::parseFilter()
{
    filterTerms_.parse(filter_, [this](const QString& name) { return fieldByName(name)->index(); });
}

// Works out the calculated fields first if the filter uses one; rowPasses() is const and only
// reads what the columns hold.
bool TDataSet::rowPassesAt(int bufferIndex)
{
    for (const auto& t : filterTerms_.terms())
        if (fieldList_[t.field]->isCalculated())
            ensureCalculated(bufferIndex);
    return rowPasses(bufferIndex);
}

// The terms are joined by "and": the first that does not hold rejects the row.
bool TDataSet::rowPasses(int bufferIndex) const
{
    for (const auto& t : filterTerms_.terms())
        if (!t.holds(columns_[size_t(t.field)].get(bufferIndex)))
            return false;
    return true;
}

void TDataSet::refilter()
{
    // Read before visible_ is cleared, because it looks the cursor up in that list.
    const int current = currentBufferIndex();
    visible_.clear();
    visible_.reserve(calculated_.size());
    const bool apply = filtered_ && !filterTerms_.empty();
    for (int b = 0; b < bufferCount(); ++b) {
        if (apply) {
            for (const auto& t : filterTerms_.terms())
                if (fieldList_[t.field]->isCalculated())
                    ensureCalculated(b);
            if (!rowPasses(b))
                continue;
        }
        visible_.push_back(b);
    }
    // Finds the former current row at its new position: with row 4 current and 1, 4, 7 left, the
    // cursor becomes 1. If the row was filtered out or there was none, the first visible row is
    // taken.
    cursor_ = -1;
    for (int r = 0; r < static_cast<int>(visible_.size()); ++r)
        if (visible_[r] == current)
            cursor_ = r;
    if (cursor_ < 0 && !visible_.empty())
        cursor_ = 0;
    eof_ = bof_ = visible_.empty();
    Q_EMIT rowsChanged();
}

// ---------------------------------------------------------------- params, packets

TParams& TDataSet::params()
{
    syncParams();
    return params_;
}

const TParams& TDataSet::params() const
{
    const_cast<TDataSet*>(this)->syncParams();
    return params_;
}

// Exports all buffered rows, hidden ones too, without the calculated fields. Values come from the
// columns, so an edit not yet posted is not included.
hostfw::DataPacket TDataSet::toDataPacket() const
{
    hostfw::DataPacket p;
    std::vector<int> idx;
    for (TField* f : fieldList_) {
        if (f->isCalculated())
            continue;
        idx.push_back(f->index_);
        hostfw::DataPacketField meta;
        meta.name = f->fieldName();
        meta.type = f->dataType();
        meta.size = f->size();
        meta.required = f->required();
        // Left out for auto-increment fields because bindFields() derives it from their type.
        meta.readOnly = f->readOnly() && f->dataType() != ftAutoInc;
        p.fields.push_back(meta);
    }
    p.rows.reserve(calculated_.size());
    for (int b = 0; b < bufferCount(); ++b) {
        std::vector<Variant> values;
        values.reserve(idx.size());
        for (int i : idx)
            values.push_back(columns_[size_t(i)].get(b));
        p.rows.push_back(std::move(values));
    }
    return p;
}
