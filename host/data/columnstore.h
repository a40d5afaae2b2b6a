#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QByteArray>

#include "datacore/fieldtype.h"
#include "rtl/export.h"
#include "rtl/variant.h"

namespace hostfw {

// The values of one dataset column for every buffered row, kept by type: integers, floats and
// dates as plain numbers, text as UTF-8 in one shared buffer, with a state byte per row. A
// value of the column's own variant type is stored natively; any other value (a field whose
// type changed, an unknown type) is kept as a variant on the side, so get() always returns
// exactly what set() was given.
class CBP_EXPORT ColumnStore {
public:
    // The variant type a field of that type holds (varEmpty: none in particular).
    static quint16 nativeTypeFor(TFieldType type);

    explicit ColumnStore(quint16 nativeType = rtl::varEmpty);

    int size() const { return static_cast<int>(state_.size()); }
    // Room for that many rows (text: at the length per row held so far).
    void reserve(size_t rows);
    void append(const rtl::Variant& value);
    void appendNull();
    // Valid UTF-8 text appended as it is; false (nothing appended) unless the column keeps
    // Unicode text natively.
    bool appendUtf8(std::string_view text);
    // Where a cell of that variant type is kept natively (kNone: not natively).
    enum class PlainStore : uint8_t { kNone, kInt, kDouble, kText };
    PlainStore plainStore(quint16 type) const;
    // The native appends, without checks, for a caller that asked plainStore() once for all
    // rows (text: valid UTF-8 under 4 GB).
    void appendNativeInt(qint64 value)
    {
        ints_.push_back(value);
        state_.push_back(kNative);
    }
    void appendNativeDouble(double value)
    {
        doubles_.push_back(value);
        state_.push_back(kNative);
    }
    void appendNativeUtf8(std::string_view text)
    {
        offsets_.push_back(text_.size());
        lengths_.push_back(quint32(text.size()));
        text_.append(text.data(), qsizetype(text.size()));
        state_.push_back(kNative);
    }
    void set(int row, const rtl::Variant& value);
    rtl::Variant get(int row) const;
    bool isNull(int row) const { return state_[size_t(row)] == kNull; }
    // A cell kept natively, read as stored, for a writer that binds it without a variant: the
    // column's variant type, then the integer (Boolean 0/1, Currency scaled), the double (dates
    // as TDateTime) or the UTF-8 text of the row.
    quint16 nativeType() const { return native_; }
    bool isPlain(int row) const { return storage_ != kAny && state_[size_t(row)] == kNative; }
    qint64 plainInt(int row) const { return ints_[size_t(row)]; }
    double plainDouble(int row) const { return doubles_[size_t(row)]; }
    std::string_view plainUtf8(int row) const
    {
        return {text_.constData() + offsets_[size_t(row)], lengths_[size_t(row)]};
    }
    void erase(int row);
    void clear();
    void squeeze(); // gives back the room reserved beyond the rows, when it is not a little
    // Bytes held by the column (for tests and benchmarks).
    size_t memoryUsed() const;

private:
    enum Storage : uint8_t { kAny, kInt, kDouble, kText };
    enum State : uint8_t { kNull, kNative, kOther };

    void store(size_t row, const rtl::Variant& value);
    void setNative(size_t row, const rtl::Variant& value);

    quint16 native_;
    Storage storage_;
    std::vector<uint8_t> state_;
    std::vector<qint64> ints_;     // integer kinds, Boolean, Currency (scaled)
    std::vector<double> doubles_;  // double, single, date-time
    std::vector<qint64> offsets_;  // text: start in text_
    std::vector<quint32> lengths_; // text: UTF-8 length
    QByteArray text_;
    std::vector<rtl::Variant> any_;               // kAny: every value
    std::unordered_map<int, rtl::Variant> other_; // values of another type, by row
};

} // namespace hostfw
