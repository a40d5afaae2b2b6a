#pragma once

#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "datacore/fieldtype.h"
#include "rtl/datetime.h"
#include "rtl/export.h"
#include "rtl/variant.h"

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// One statement parameter. The typed setters also set the declared type; setValue sets it from
// the variant's type when none is declared yet. A parameter never assigned is "unbound": a query
// refuses to run with an unbound marker instead of sending NULL.
class CBP_EXPORT TParam {
public:
    TParam() = default;
    TParam(const QString& name, TFieldType dataType = ftUnknown, TParamType paramType = ptInput);

    const QString& name() const { return name_; }
    void setName(const QString& name) { name_ = name; }
    TFieldType dataType() const { return dataType_; }
    void setDataType(TFieldType type) { dataType_ = type; }
    TParamType paramType() const { return paramType_; }
    void setParamType(TParamType type) { paramType_ = type; }

    const rtl::Variant& value() const { return value_; }
    void setValue(const rtl::Variant& value);
    bool isNull() const { return value_.isEmptyOrNull(); }
    bool bound() const { return bound_; }
    void setBound(bool bound) { bound_ = bound; }
    void clear(); // Null, unbound; the declared type stays

    void setAsString(const QString& value);
    void setAsSmallInt(int value); // low 16 bits, signed
    void setAsInteger(int value);
    void setAsLargeInt(qint64 value);
    void setAsFloat(double value);
    void setAsCurrency(rtl::Currency value);
    void setAsBoolean(bool value);
    void setAsDate(TDateTime value);
    void setAsTime(TDateTime value);
    void setAsDateTime(TDateTime value);
    void setAsMemo(const QString& value);

    QString asString() const; // Null gives ""
    int asInteger() const;    // Null gives 0
    double asFloat() const;
    TDateTime asDateTime() const;

private:
    void assign(TFieldType type, rtl::Variant value);
    QString name_;
    TFieldType dataType_ = ftUnknown;
    TParamType paramType_ = ptInput;
    rtl::Variant value_;
    bool bound_ = false;
};

// An ordered list of parameters, addressed by position or by name (letter case ignored).
class CBP_EXPORT TParams {
public:
    TParams();
    TParams(const TParams& other);
    TParams& operator=(const TParams& other);
    TParams(TParams&&) noexcept;
    TParams& operator=(TParams&&) noexcept;
    ~TParams();

    int count() const { return static_cast<int>(items_.size()); }
    bool isEmpty() const { return items_.empty(); }
    // Position out of range raises EListError "List index out of bounds (<i>)".
    TParam& operator[](int index);
    const TParam& operator[](int index) const;
    TParam& item(int index) { return (*this)[index]; }
    // Raises EDatabaseError "Parameter '<name>' not found".
    TParam& paramByName(const QString& name);
    const TParam& paramByName(const QString& name) const;
    TParam* findParam(const QString& name);
    const TParam* findParam(const QString& name) const;
    int indexOf(const QString& name) const; // -1 when absent

    TParam& createParam(TFieldType type, const QString& name, TParamType paramType = ptInput);
    TParam& add(const TParam& param);
    void remove(int index);
    void clear();
    QStringList names() const;

    // Replaces the list by one parameter per name (duplicates once, in order); a parameter whose
    // name was already present keeps its type and value.
    void rebuild(const QStringList& names);

private:
    std::vector<std::unique_ptr<TParam>> items_;
};
