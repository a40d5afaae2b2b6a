/*
 * Stores one column of a dataset compactly: a state byte per row beside an array of integers,
 * doubles, text positions or Variants, chosen once from the native type. Text lies as UTF-8 in one
 * shared buffer, and each row keeps its offset and length. A value that does not fit the native
 * form goes whole into a side map keyed by row number, with the row marked kOther. Reads look at
 * the state first and only then at the array, and the state and the array in use must keep the
 * same length.
 */
#include "host/data/columnstore.h"

#include <limits>

#include <QStringEncoder>

#include "rtl/errors.h"

using rtl::Variant;

namespace hostfw {

quint16 ColumnStore::nativeTypeFor(TFieldType type)
{
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftWideMemo:
        return rtl::varUString;
    case ftSmallint:
        return rtl::varSmallint;
    case ftInteger:
    case ftAutoInc:
        return rtl::varInteger;
    case ftWord:
        return rtl::varWord;
    case ftShortint:
        return rtl::varShortInt;
    case ftByte:
        return rtl::varByte;
    case ftLongWord:
        return rtl::varLongWord;
    case ftLargeint:
        return rtl::varInt64;
    case ftBoolean:
        return rtl::varBoolean;
    case ftFloat:
    case ftBCD:
        return rtl::varDouble;
    case ftSingle:
        return rtl::varSingle;
    case ftCurrency:
        return rtl::varCurrency;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return rtl::varDate;
    case ftBlob:
    case ftGraphic:
        return rtl::varString;
    // An unknown type gives varEmpty, which the constructor turns into storage of whole Variants.
    case ftUnknown:
        break;
    }
    return rtl::varEmpty;
}

ColumnStore::ColumnStore(quint16 nativeType) : native_(nativeType)
{
    switch (nativeType) {
    case rtl::varSmallint:
    case rtl::varInteger:
    case rtl::varWord:
    case rtl::varShortInt:
    case rtl::varByte:
    case rtl::varLongWord:
    case rtl::varInt64:
    case rtl::varBoolean:
    case rtl::varCurrency:
        // Booleans are kept as 0 or 1 and currency as its scaled integer, so both share the qint64
        // array with the whole numbers and lose nothing.
        storage_ = kInt;
        break;
    case rtl::varDouble:
    case rtl::varSingle:
    case rtl::varDate:
        // A single widens to double exactly, so narrowing it again in get returns the same value.
        storage_ = kDouble;
        break;
    case rtl::varUString:
    case rtl::varString:
        storage_ = kText;
        break;
    default:
        storage_ = kAny;
        // Whatever type was asked for, varEmpty is recorded, so plainStore offers no direct access
        // to such a column.
        native_ = rtl::varEmpty;
        break;
    }
}

void ColumnStore::reserve(size_t rows)
{
    state_.reserve(rows);
    switch (storage_) {
    case kInt:
        ints_.reserve(rows);
        break;
    case kDouble:
        doubles_.reserve(rows);
        break;
    case kText:
        offsets_.reserve(rows);
        lengths_.reserve(rows);
        // Room for the text too, at the length per row seen so far.
        if (!state_.empty() && rows > state_.size()) {
            // For example, 1000 rows holding 20000 bytes give 20 per row; reserving 10000 rows
            // then asks for 20 * 10000 * 1.05 + 64 = 210064 bytes. The 5% covers rows somewhat
            // longer than those seen.
            const double perRow = double(text_.size()) / double(state_.size());
            const auto bytes = qsizetype(perRow * double(rows) * 1.05) + 64;
            if (bytes > text_.capacity())
                text_.reserve(bytes);
        }
        break;
    case kAny:
        any_.reserve(rows);
        break;
    }
}

void ColumnStore::appendNull()
{
    // A null row still takes a placeholder in the array, so that one row number serves the state
    // and the array alike.
    state_.push_back(kNull);
    switch (storage_) {
    case kInt:
        ints_.push_back(0);
        break;
    case kDouble:
        doubles_.push_back(0);
        break;
    case kText:
        offsets_.push_back(0);
        lengths_.push_back(0);
        break;
    case kAny:
        any_.push_back(Variant::null());
        break;
    }
}

bool ColumnStore::appendUtf8(std::string_view text)
{
    // False means nothing was added, and the caller has to add the row another way. The upper
    // limit comes from the 32-bit lengths.
    if (plainStore(rtl::varUString) != PlainStore::kText ||
        text.size() > std::numeric_limits<quint32>::max())
        return false;
    appendNativeUtf8(text);
    return true;
}

ColumnStore::PlainStore ColumnStore::plainStore(quint16 type) const
{
    if (type != native_)
        return PlainStore::kNone;
    if (storage_ == kText)
        return native_ == rtl::varUString ? PlainStore::kText : PlainStore::kNone;
    // Booleans and currency are left out because their integers are encoded forms, not the plain
    // value a direct reader or writer would expect.
    if (storage_ == kInt && native_ != rtl::varBoolean && native_ != rtl::varCurrency)
        return PlainStore::kInt;
    return storage_ == kDouble ? PlainStore::kDouble : PlainStore::kNone;
}

void ColumnStore::append(const Variant& value)
{
    // The common case of a load, without writing each row twice.
    if (storage_ != kAny && !value.isEmptyOrNull() && value.type() == native_) {
        switch (storage_) {
        case kInt:
            ints_.push_back(native_ == rtl::varBoolean    ? (value.toBool() ? 1 : 0)
                            : native_ == rtl::varCurrency ? value.toCurrency().scaled()
                                                          : value.toInt64());
            state_.push_back(kNative);
            return;
        case kDouble:
            doubles_.push_back(native_ == rtl::varDate ? value.toDate() : value.toDouble());
            state_.push_back(kNative);
            return;
        case kText: {
            const QString s = value.toString();
            // A lone surrogate leaves the switch with nothing pushed yet, and the general path
            // below puts the value in the side map.
            if (!s.isValidUtf16())
                break;
            const qsizetype start = text_.size();
            // A UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair takes 4 for its
            // two units. "año" gets room for 9 bytes, uses 4, and the second resize drops the
            // other 5.
            text_.resize(start + s.size() * 3);
            QStringEncoder encoder(QStringConverter::Utf8);
            char* end = encoder.appendToBuffer(text_.data() + start, s);
            const qsizetype length = end - (text_.constData() + start);
            text_.resize(start + length);
            offsets_.push_back(start);
            lengths_.push_back(quint32(length));
            state_.push_back(kNative);
            return;
        }
        case kAny:
            break;
        }
    }
    // The general path first adds a null row, so that store finds a place in the arrays to write
    // to.
    appendNull();
    store(state_.size() - 1, value);
}

void ColumnStore::set(int row, const Variant& value)
{
    const size_t r = size_t(row);
    // The side map holds entries only for rows in state kOther, so the old one goes before the
    // state can change.
    if (state_[r] == kOther)
        other_.erase(row);
    store(r, value);
}

void ColumnStore::store(size_t row, const Variant& value)
{
    if (storage_ == kAny) {
        // An empty Variant is stored as null, so the two cannot be told apart when read back. The
        // side map is not used here, since each row can hold any type.
        any_[row] = value.isEmpty() ? Variant::null() : value;
        state_[row] = any_[row].isNull() ? kNull : kNative;
        return;
    }
    if (value.isEmptyOrNull()) {
        state_[row] = kNull;
    } else if (value.type() == native_ && (storage_ != kText || value.toString().isValidUtf16())) {
        setNative(row, value);
        state_[row] = kNative;
    } else {
        // Another type, or text UTF-8 cannot carry as it is (a lone surrogate).
        other_[static_cast<int>(row)] = value;
        state_[row] = kOther;
    }
}

void ColumnStore::setNative(size_t row, const Variant& value)
{
    // Runs before the caller marks the row kNative, because the text case still needs the old
    // state.
    switch (storage_) {
    case kInt:
        if (native_ == rtl::varBoolean)
            ints_[row] = value.toBool() ? 1 : 0;
        else if (native_ == rtl::varCurrency)
            ints_[row] = value.toCurrency().scaled();
        else
            ints_[row] = value.toInt64();
        break;
    case kDouble:
        doubles_[row] = native_ == rtl::varDate ? value.toDate() : value.toDouble();
        break;
    case kText: {
        const QByteArray utf8 = value.toString().toUtf8();
        if (utf8.size() > std::numeric_limits<quint32>::max())
            throw rtl::EDatabaseError(QStringLiteral("Valor de texto demasiado largo"));
        // An unchanged length reuses the old place; otherwise the text goes to the end.
        if (state_[row] == kNative && lengths_[row] == quint32(utf8.size())) {
            std::copy(utf8.begin(), utf8.end(), text_.begin() + offsets_[row]);
        } else {
            // The bytes of the old text stay in the buffer unused until clear; replacing "abc" by
            // "abcd" adds 4 bytes and leaves 3 behind.
            offsets_[row] = text_.size();
            lengths_[row] = quint32(utf8.size());
            text_.append(utf8);
        }
        break;
    }
    case kAny:
        break;
    }
}

Variant ColumnStore::get(int row) const
{
    const size_t r = size_t(row);
    // The state decides first: for kNull and kOther the array holds only a placeholder or an
    // outdated value.
    switch (state_[r]) {
    case kNull:
        return Variant::null();
    case kOther:
        return other_.at(row);
    default:
        break;
    }
    switch (storage_) {
    case kInt: {
        const qint64 v = ints_[r];
        // The Variant is rebuilt with the column's own type, so a smallint comes back as a
        // smallint and not as an int64.
        switch (native_) {
        case rtl::varSmallint:
            return Variant::fromSmallint(static_cast<qint16>(v));
        case rtl::varInteger:
            return Variant(static_cast<int>(v));
        case rtl::varWord:
            return Variant::fromWord(static_cast<quint16>(v));
        case rtl::varShortInt:
            return Variant::fromShortInt(static_cast<qint8>(v));
        case rtl::varByte:
            return Variant::fromByte(static_cast<quint8>(v));
        case rtl::varLongWord:
            return Variant::fromLongWord(static_cast<quint32>(v));
        case rtl::varBoolean:
            return Variant(v != 0);
        case rtl::varCurrency:
            return Variant(rtl::Currency::fromScaled(v));
        default:
            return Variant(v);
        }
    }
    case kDouble: {
        const double v = doubles_[r];
        if (native_ == rtl::varDate)
            return Variant::fromDate(v);
        if (native_ == rtl::varSingle)
            return Variant::fromSingle(static_cast<float>(v));
        return Variant(v);
    }
    case kText: {
        const QString s = QString::fromUtf8(text_.constData() + offsets_[r],
                                            static_cast<qsizetype>(lengths_[r]));
        // Both text types share the UTF-8 buffer; only the type given to the Variant differs.
        return native_ == rtl::varString ? Variant::fromAnsiString(s) : Variant(s);
    }
    case kAny:
        return any_[r];
    }
    return Variant::null();
}

void ColumnStore::erase(int row)
{
    const size_t r = size_t(row);
    if (state_[r] == kOther)
        other_.erase(row);
    state_.erase(state_.begin() + row);
    switch (storage_) {
    case kInt:
        ints_.erase(ints_.begin() + row);
        break;
    case kDouble:
        doubles_.erase(doubles_.begin() + row);
        break;
    case kText:
        // Only the position and length go; the text bytes stay, so the offsets of the other rows
        // remain valid.
        offsets_.erase(offsets_.begin() + row);
        lengths_.erase(lengths_.begin() + row);
        break;
    case kAny:
        any_.erase(any_.begin() + row);
        break;
    }
    if (!other_.empty()) {
        std::unordered_map<int, Variant> shifted;
        // Rows after the erased one move up, so their keys drop by one: erasing row 2 turns keys 1
        // and 5 into 1 and 4. A new map is built so that a shifted key cannot meet one not yet
        // moved.
        for (auto& [i, v] : other_)
            shifted.emplace(i > row ? i - 1 : i, std::move(v));
        other_ = std::move(shifted);
    }
}

void ColumnStore::clear()
{
    state_.clear();
    ints_.clear();
    doubles_.clear();
    offsets_.clear();
    lengths_.clear();
    text_.clear();
    any_.clear();
    other_.clear();
}

namespace {

// Room beyond the used part is given back when it is more than an eighth: a load that was
// sized right is not copied once more for a little slack, whose pages stay untouched.
template <typename V>
void shrink(V& v)
{
    // With 1000 elements the limit is 125: a capacity of 1100 is left alone, one of 1200 is
    // shrunk.
    if (v.capacity() - v.size() > v.size() / 8)
        v.shrink_to_fit();
}

} // namespace

void ColumnStore::squeeze()
{
    shrink(state_);
    shrink(ints_);
    shrink(doubles_);
    shrink(offsets_);
    shrink(lengths_);
    if (text_.capacity() - text_.size() > text_.size() / 8)
        text_.squeeze();
    shrink(any_);
}

size_t ColumnStore::memoryUsed() const
{
    // An estimate from capacities, not used sizes. Memory that a Variant holds outside itself is
    // not counted, and 16 bytes stand for the map's own cost per entry.
    return state_.capacity() + ints_.capacity() * sizeof(qint64) +
           doubles_.capacity() * sizeof(double) + offsets_.capacity() * sizeof(qint64) +
           lengths_.capacity() * sizeof(quint32) + size_t(text_.capacity()) +
           any_.capacity() * sizeof(Variant) + other_.size() * (sizeof(Variant) + 16);
}

} // namespace hostfw
