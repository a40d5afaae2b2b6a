/*
 * Holds statement parameters as a declared type, a variant value and a bound flag, and keeps them
 * in an ordered list that owns each one through a pointer. Values enter through assign() or
 * setValue(), which both mark the parameter bound; clear() undoes that. Lookups by name all go
 * through indexOf(), and rebuild() uses it to carry types and values over to a new list of names.
 */
#include "datacore/params.h"

#include "rtl/errors.h"

using rtl::Variant;

namespace {

TFieldType typeOfVariant(const Variant& v)
{
    switch (v.baseType()) {
    case rtl::varSmallint:
        return ftSmallint;
    case rtl::varInteger:
    case rtl::varShortInt:
    case rtl::varByte:
    case rtl::varWord:
        return ftInteger;
    // Unsigned 32-bit values go up to 4294967295, beyond a signed 32-bit integer, so they are
    // declared as large integers.
    case rtl::varLongWord:
    case rtl::varInt64:
    case rtl::varUInt64:
        return ftLargeint;
    case rtl::varSingle:
    case rtl::varDouble:
        return ftFloat;
    case rtl::varCurrency:
        return ftCurrency;
    case rtl::varDate:
        return ftDateTime;
    case rtl::varBoolean:
        return ftBoolean;
    case rtl::varOleStr:
    case rtl::varString:
    case rtl::varUString:
        return ftString;
    default:
        return ftUnknown;
    }
}

} // namespace

TParam::TParam(const QString& name, TFieldType dataType, TParamType paramType)
    : name_(name), dataType_(dataType), paramType_(paramType)
{
}

// Replaces whatever type was declared, unlike setValue(), which respects an earlier declaration.
void TParam::assign(TFieldType type, Variant value)
{
    dataType_ = type;
    value_ = std::move(value);
    bound_ = true;
}

void TParam::setValue(const Variant& value)
{
    // A null or empty value yields ftUnknown again, so a later call with a real value can still
    // settle the type.
    if (dataType_ == ftUnknown)
        dataType_ = typeOfVariant(value);
    // Empty is stored as Null, and the parameter counts as bound either way: an explicit Null
    // differs from never assigned.
    value_ = value.isEmpty() ? Variant::null() : value;
    bound_ = true;
}

void TParam::clear()
{
    value_ = Variant();
    bound_ = false;
}

void TParam::setAsString(const QString& value)
{
    assign(ftString, Variant(value));
}
void TParam::setAsMemo(const QString& value)
{
    assign(ftMemo, Variant(value));
}
void TParam::setAsSmallInt(int value)
{
    // Wraps instead of clamping: 40000 is stored as -25536, and 65537 as 1.
    assign(ftSmallint, Variant::fromSmallint(static_cast<qint16>(value & 0xFFFF)));
}
void TParam::setAsInteger(int value)
{
    assign(ftInteger, Variant(value));
}
void TParam::setAsLargeInt(qint64 value)
{
    assign(ftLargeint, Variant(value));
}
void TParam::setAsFloat(double value)
{
    assign(ftFloat, Variant(value));
}
void TParam::setAsCurrency(rtl::Currency value)
{
    assign(ftCurrency, Variant(value));
}
void TParam::setAsBoolean(bool value)
{
    assign(ftBoolean, Variant(value));
}
void TParam::setAsDate(TDateTime value)
{
    // The date, time and date-time setters build the same kind of variant; just the declared type
    // tells them apart.
    assign(ftDate, Variant::fromDate(value));
}
void TParam::setAsTime(TDateTime value)
{
    assign(ftTime, Variant::fromDate(value));
}
void TParam::setAsDateTime(TDateTime value)
{
    assign(ftDateTime, Variant::fromDate(value));
}

QString TParam::asString() const
{
    return value_.toStringOrEmpty();
}
int TParam::asInteger() const
{
    // Tested first so that a Null or unassigned value reads as 0 without being converted.
    return isNull() ? 0 : value_.toInt();
}
double TParam::asFloat() const
{
    return isNull() ? 0.0 : value_.toDouble();
}
TDateTime TParam::asDateTime() const
{
    return isNull() ? 0.0 : value_.toDate();
}

// ---- TParams ----

TParams::TParams() = default;
TParams::~TParams() = default;
TParams::TParams(TParams&&) noexcept = default;
TParams& TParams::operator=(TParams&&) noexcept = default;

TParams::TParams(const TParams& other)
{
    // Copies the parameters themselves, not the pointers, so the two lists can change
    // independently.
    items_.reserve(other.items_.size());
    for (const auto& p : other.items_)
        items_.push_back(std::make_unique<TParam>(*p));
}

TParams& TParams::operator=(const TParams& other)
{
    if (this != &other) {
        // The copy is complete before items_ is touched; if copying throws, this list is
        // unchanged.
        TParams copy(other);
        items_ = std::move(copy.items_);
    }
    return *this;
}

TParam& TParams::operator[](int index)
{
    if (index < 0 || index >= count())
        throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return *items_[index];
}

const TParam& TParams::operator[](int index) const
{
    return const_cast<TParams&>(*this)[index];
}

int TParams::indexOf(const QString& name) const
{
    // The null test matters during rebuild(), which calls this while entries already moved out are
    // still in items_ as null pointers.
    for (int i = 0; i < count(); ++i)
        if (items_[i] && items_[i]->name().compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

TParam* TParams::findParam(const QString& name)
{
    const int i = indexOf(name);
    return i < 0 ? nullptr : items_[i].get();
}

const TParam* TParams::findParam(const QString& name) const
{
    return const_cast<TParams&>(*this).findParam(name);
}

TParam& TParams::paramByName(const QString& name)
{
    if (TParam* p = findParam(name))
        return *p;
    throw rtl::EDatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
}

const TParam& TParams::paramByName(const QString& name) const
{
    return const_cast<TParams&>(*this).paramByName(name);
}

TParam& TParams::createParam(TFieldType type, const QString& name, TParamType paramType)
{
    // Names are not checked for duplicates; a lookup by name finds the first. The returned
    // reference stays valid as the list grows, because the vector moves pointers and not
    // parameters.
    items_.push_back(std::make_unique<TParam>(name, type, paramType));
    return *items_.back();
}

TParam& TParams::add(const TParam& param)
{
    items_.push_back(std::make_unique<TParam>(param));
    return *items_.back();
}

void TParams::remove(int index)
{
    (void)(*this)[index];
    items_.erase(items_.begin() + index);
}

void TParams::clear()
{
    items_.clear();
}

QStringList TParams::names() const
{
    QStringList out;
    for (const auto& p : items_)
        out << p->name();
    return out;
}

// With A and B in the list, the names b, C, B give two parameters: the old B with its value and
// its own spelling, then a new unbound C. The second B is skipped as a duplicate, and A is
// destroyed when items_ is replaced.
void TParams::rebuild(const QStringList& names)
{
    std::vector<std::unique_ptr<TParam>> next;
    for (const QString& n : names) {
        bool dup = false;
        for (const auto& p : next)
            dup = dup || p->name().compare(n, Qt::CaseInsensitive) == 0;
        if (dup)
            continue;
        const int i = indexOf(n);
        if (i >= 0)
            next.push_back(std::move(items_[i]));
        else
            next.push_back(std::make_unique<TParam>(n));
    }
    items_ = std::move(next);
}
