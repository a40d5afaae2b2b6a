#pragma once

#include <memory>
#include <vector>

#include <QString>
#include <QVariant>
#include <QtGlobal>

#include "rtl/currency.h"
#include "rtl/datetime.h"
#include "rtl/export.h"

namespace rtl {

// OLE variant type codes.
enum VarType : quint16 {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,
    varError = 0x000A,
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varUInt64 = 0x0015,
    varString = 0x0100,
    varUString = 0x0102,
    varTypeMask = 0x0FFF,
    varArray = 0x2000,
    varByRef = 0x4000,
};

class Variant;
using VariantList = std::vector<Variant>;

// A value with the runtime's variant semantics: typed by an OLE code, Null and Empty, one-
// dimensional variant arrays with bounds, conversions and comparisons by the runtime's rules.
// A conversion that cannot be made raises EVariantError ("Could not convert variant of type
// (Null) into type (Integer)"); an array index out of bounds raises EVariantError.
class CBP_EXPORT Variant {
public:
    Variant(); // Empty
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant();

    Variant(bool value);           // varBoolean
    Variant(int value);            // varInteger
    Variant(qint64 value);         // varInt64
    Variant(double value);         // varDouble
    Variant(Currency value);       // varCurrency
    Variant(const QString& value); // varUString
    Variant(const char* value);    // varUString (UTF-8)

    static Variant null();
    static Variant fromSmallint(qint16 value);
    static Variant fromShortInt(qint8 value);
    static Variant fromByte(quint8 value);
    static Variant fromWord(quint16 value);
    static Variant fromLongWord(quint32 value);
    static Variant fromUInt64(quint64 value);
    static Variant fromSingle(float value);
    static Variant fromDate(TDateTime value);
    static Variant fromOleStr(const QString& value);     // varOleStr
    static Variant fromAnsiString(const QString& value); // varString
    // varError (VarAsError): a 32-bit error code, such as the one of an omitted optional
    // parameter. It converts to nothing else; errorCode() reads the code back.
    static Variant fromError(qint32 code);
    // A variant array of element type varVariant with bounds [low, low + size - 1].
    static Variant array(const VariantList& items, int lowBound = 0);
    static Variant arrayOf(std::initializer_list<Variant> items)
    {
        return array(VariantList(items));
    }
    // VarArrayCreate([low, high], varVariant): every element Empty.
    static Variant createArray(int lowBound, int highBound);

    quint16 type() const { return type_; } // with varArray when an array
    quint16 baseType() const { return type_ & varTypeMask; }
    bool isEmpty() const { return type_ == varEmpty; }
    bool isNull() const { return type_ == varNull; }
    bool isEmptyOrNull() const { return type_ == varEmpty || type_ == varNull; }
    bool isArray() const { return (type_ & varArray) != 0; }
    bool isNumeric() const;   // integer kinds, single, double, currency
    bool isString() const;    // varOleStr, varString, varUString
    bool isOrdinal() const;   // integer kinds and Boolean
    qint32 errorCode() const; // the code of a varError; EVariantError for any other type

    // Arrays (EVariantError when not an array or out of bounds).
    int arrayLowBound() const;
    int arrayHighBound() const;
    int arraySize() const;
    const Variant& at(int index) const;
    Variant& at(int index);
    void setAt(int index, const Variant& value) { at(index) = value; }
    // Changes the high bound (VarArrayRedim), keeping existing elements.
    void redim(int highBound);

    // Conversions with the runtime's rules. Empty converts to 0, "" or false; Null raises.
    // Floating values convert to integers by rounding half to even; strings are parsed with
    // the current format settings; a value outside the target range raises EVariantError.
    qint16 toSmallint() const;
    int toInt() const;
    qint64 toInt64() const;
    double toDouble() const;
    long double toLongDouble() const;
    Currency toCurrency() const;
    TDateTime toDate() const; // strings parse as date/time text of the format settings
    bool toBool() const;      // strings "True"/"False" (any case) or numbers
    QString toString() const; // Null raises; dates use the short date (+ time) format
    // VarToStr: like toString but Null gives "".
    QString toStringOrEmpty() const;
    // VarAsType: the same value converted to another type code.
    Variant asType(quint16 type) const;

    // Comparisons as the runtime's operators do them: numbers by value, strings by text
    // (case-sensitive), a string against a number converts the string; Null equals Null and
    // sorts before every other value; a failed conversion raises EVariantError.
    enum class Relation { Less, Equal, Greater };
    Relation compare(const Variant& other) const;
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }
    bool operator<(const Variant& other) const;
    bool operator>(const Variant& other) const;
    bool operator<=(const Variant& other) const;
    bool operator>=(const Variant& other) const;

    // Qt bridge: integer kinds to the matching integer QMetaType, varDate to QDateTime, strings
    // to QString, Currency to double, Null to a null QVariant, arrays to QVariantList.
    QVariant toQVariant() const;
    static Variant fromQVariant(const QVariant& value);

    // The runtime's type name for messages ("Null", "Integer", "UnicodeString", ...).
    static QString typeName(quint16 type);

private:
    struct ArrayData;
    quint16 type_ = varEmpty;
    union {
        qint64 i64;
        quint64 u64;
        double dbl;
        float sgl;
        bool boolean;
    } v_{};
    QString str_;
    std::shared_ptr<ArrayData> array_; // copy-on-write

    void detach();
    static Variant withSigned(quint16 type, qint64 value);
    static Variant withUnsigned(quint16 type, quint64 value);
};

} // namespace rtl
