#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QFlags>
#include <QObject>
#include <QString>
#include <QStringList>

#include "host/data/columnstore.h"
#include "host/data/coretypes.h"
#include "host/data/datasetfilter.h"
#include "host/data/field.h"
#include "rtl/export.h"
#include "rtl/variant.h"

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };

enum TLocateOption { loCaseInsensitive = 1, loPartialKey = 2 };
Q_DECLARE_FLAGS(TLocateOptions, TLocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLocateOptions)

// A buffered dataset: the rows of an open dataset live in memory, navigation, filter, locate and
// editing work on them, and the subclasses only supply the rows (doOpen) and store changes.
// The component name is the QObject objectName. A closed dataset counts as empty.
//
// Fields: persistent fields (addField before open) keep their settings across opens; when a
// dataset has persistent data fields only those are bound to the source columns (by name),
// otherwise one field is made per source column at open and dropped at close. Calculated fields
// are computed by OnCalcFields when a record's value is asked for, once per record until it
// changes, never all at open.
class CBP_EXPORT TDataSet : public QObject {
    Q_OBJECT
public:
    using Event = std::function<void(TDataSet&)>;

    explicit TDataSet(QObject* owner = nullptr);
    ~TDataSet() override;

    QString name() const { return objectName(); }

    // ---- State ----
    void open();
    void close();
    bool active() const { return state_ != dsInactive; }
    bool isActive() const { return active(); }
    void setActive(bool value);
    TDataSetState state() const { return state_; }

    // ---- Navigation (over the rows the filter lets through) ----
    void first();
    void last();
    void next();
    void prior();
    bool eof() const;
    bool bof() const;
    int recordCount() const; // 0 when closed
    bool isEmpty() const { return recordCount() == 0; }
    int recNo() const;        // 1-based, 0 when empty or closed
    void setRecNo(int value); // moves to that record (1-based)
    // Moves to the first record whose key fields ("A;B") equal the values (variant comparison;
    // one value or a variant array with one element per field). Returns false and keeps the
    // position when none matches.
    bool locate(const QString& keyFields, const rtl::Variant& keyValues,
                TLocateOptions options = {});
    bool locate(const QString& keyFields, const rtl::VariantList& keyValues,
                TLocateOptions options = {});

    // ---- Fields ----
    const std::vector<TField*>& fields() const { return fieldList_; }
    int fieldCount() const { return static_cast<int>(fieldList_.size()); }
    TField* field(int index) const;
    TField* findField(const QString& name) const;   // letter case ignored; nullptr when absent
    TField* fieldByName(const QString& name) const; // raises "Field '<name>' not found"
    QStringList fieldNames() const;
    // A persistent field (before open). Calculated fields get their value in OnCalcFields.
    TField* addField(const QString& name, TFieldType type, int size = 0, TFieldKind kind = fkData);
    TField* addCalculatedField(const QString& name, TFieldType type, int size = 0)
    {
        return addField(name, type, size, fkCalculated);
    }
    void removePersistentFields(); // dataset closed

    // ---- Random access (grids, reports): row = 0-based index among the visible records ----
    rtl::Variant recordValue(int row, int fieldIndex);
    QString recordText(int row, int fieldIndex);

    // ---- Editing ----
    void append();
    void insert() { append(); }
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    bool modified() const { return modified_; }
    bool canModify() const;

    // ---- Filter: "field op value" with op one of = <> > >= < <=; value a number or a quoted
    // text; several conditions joined by AND. Applied while Filtered is true. ----
    const QString& filter() const { return filter_; }
    void setFilter(const QString& text);
    bool filtered() const { return filtered_; }
    void setFiltered(bool value);

    // ---- Parameters ----
    TParams& params();
    const TParams& params() const;
    TParam& paramByName(const QString& name) { return params().paramByName(name); }

    // ---- Events ----
    void setBeforeOpen(Event e) { beforeOpen_ = std::move(e); }
    void setAfterOpen(Event e) { afterOpen_ = std::move(e); }
    void setBeforeClose(Event e) { beforeClose_ = std::move(e); }
    void setAfterClose(Event e) { afterClose_ = std::move(e); }
    void setOnCalcFields(Event e) { onCalcFields_ = std::move(e); }
    void setBeforePost(Event e) { beforePost_ = std::move(e); }
    void setAfterPost(Event e) { afterPost_ = std::move(e); }
    void setAfterScroll(Event e) { afterScroll_ = std::move(e); }
    void setOnNewRecord(Event e) { onNewRecord_ = std::move(e); }

    // The open rows as a packet (values of the data fields; calculated ones left out).
    hostfw::DataPacket toDataPacket() const;

    // Field value storage, used by TField.
    rtl::Variant fieldValue(const TField& field) const;
    void setFieldValue(TField& field, rtl::Variant value);

Q_SIGNALS:
    void opened();
    void closed();
    void rowsChanged();           // rows added, removed, edited, filter changed
    void currentChanged(int row); // cursor moved (0-based visible row, -1 none)

protected:
    // Subclasses fill the packet with the source's columns and rows (or only the columns).
    virtual void doOpen(hostfw::DataPacket& packet) = 0;
    // Or hand the source's fields and then its rows to the sink as they are read, and return
    // true; false (the default) opens through doOpen.
    virtual bool doOpenInto(hostfw::PacketSink& /*sink*/) { return false; }
    virtual void doClose() {}
    // Called before the change is made to the buffer: throw to refuse it.
    virtual void doBeforePost(int /*rowIndex*/, bool /*inserting*/) {}
    virtual void doAfterPost(int /*rowIndex*/, bool /*inserting*/) {}
    virtual void doBeforeDelete(int /*rowIndex*/) {}
    virtual void doAfterDelete(int /*rowIndex*/) {}
    virtual bool doCanModify() const { return true; }
    // Value of a new record's field (auto-increment numbering); Null by default.
    virtual rtl::Variant doNewValue(const TField& /*field*/) { return rtl::Variant::null(); }
    // Re-reads the statement's parameters before they are handed out.
    virtual void syncParams() {}

    // Buffer access for subclasses: index = position in the whole buffer (filter ignored).
    // The buffer keeps each field's values in a typed column (ColumnStore).
    struct Row {
        std::vector<rtl::Variant> values; // one per field
        bool calculated = false;
    };
    int bufferCount() const { return static_cast<int>(calculated_.size()); }
    // The stored value of a field (calculated fields as last calculated).
    rtl::Variant bufferValue(int index, int fieldIndex) const
    {
        return columns_[size_t(fieldIndex)].get(index);
    }
    // Every buffered row's values of a field, as the buffer keeps them.
    const hostfw::ColumnStore& bufferColumn(int fieldIndex) const
    {
        return columns_[size_t(fieldIndex)];
    }
    Row bufferRow(int index) const;
    int currentBufferIndex() const;
    void removeBufferRow(int index);
    void clearBuffer();                                    // open dataset: drops every row
    void refilter();                                       // after the buffer changed
    void loadPacketRows(const hostfw::DataPacket& packet); // appends converted rows
    // Same, moving the values; each packet row is released once converted.
    void loadPacketRows(hostfw::DataPacket&& packet);
    void checkActive() const; // raises when closed
    // Sets up the dataset from a packet as if opened (for in-memory creation).
    void openFrom(hostfw::DataPacket packet);

    TParams params_;

private:
    class BufferSink;
    void finishOpen();
    void abortOpen();
    std::vector<char> movableColumns() const;
    void loadRow(std::vector<rtl::Variant>& src, const std::vector<char>& movable);
    // How one field takes its cell from a streamed row, worked out once per open.
    struct LoadStep {
        const TField* field = nullptr;
        size_t source = 0;              // the cell's index; SIZE_MAX for none (a calculated field)
        quint16 direct = rtl::varEmpty; // the plain type the column takes as it is
        hostfw::ColumnStore::PlainStore store = hostfw::ColumnStore::PlainStore::kNone;
        size_t textLimit = 0; // text bytes surely within the field's size
        bool movable = false;
    };
    std::vector<LoadStep> loadPlan() const;
    void loadRowPlain(std::vector<rtl::Variant>& src, const std::vector<hostfw::PlainCell>& plain,
                      const std::vector<LoadStep>& plan);
    void bindFields(const hostfw::DataPacket& packet);
    void dropDynamicFields();
    void ensureCalculated(int bufferIndex);
    bool rowPasses(int bufferIndex) const;
    void resetColumns();
    void appendRow(Row&& row);
    void storeRow(int bufferIndex, const Row& row);
    bool rowPassesAt(int bufferIndex);
    void parseFilter();
    void checkBrowse(const char* what);
    void scrolled();
    void renumberFields();
    static bool isStringTypeOrMemo(const TField* f);

    TDataSetState state_ = dsInactive;
    std::vector<std::unique_ptr<TField>> ownedFields_;
    std::vector<TField*> fieldList_;
    std::vector<hostfw::ColumnStore> columns_; // one per field, each with every buffered row
    std::vector<uint8_t> calculated_;          // per row: calculated fields are up to date
    std::vector<int> visible_;                 // buffer indexes of the visible rows
    int cursor_ = -1;                          // index into visible_
    bool eof_ = true;
    bool bof_ = true;
    Row editRow_;
    int editIndex_ = -1; // buffer index being edited, -1 when appending
    bool modified_ = false;
    int calcIndex_ = -1; // buffer index being calculated
    QString filter_;
    bool filtered_ = false;
    hostfw::DataSetFilter filterTerms_; // filter_ as read at open or when set
    Event beforeOpen_, afterOpen_, beforeClose_, afterClose_, onCalcFields_, beforePost_,
        afterPost_, afterScroll_, onNewRecord_;
};
