/*
 * Turns the XML text of a data packet into a DataPacket and back. Reading runs through
 * readPacket(): readMetadata() builds the field list with readField(), then readRows() turns the
 * attributes of each ROW into variants with readValue(), which chooses the conversion by field
 * type, so the metadata must come first. Writing takes the mirror path through writeField() and
 * writeValue(), whose output the reading side has to accept. Null has no text of its own: it is an
 * attribute left out. The functions share only the reader, writer and packet handed to them, and a
 * fault leaves as an exception through bad(), so no half-read packet is returned.
 */
#include "host/data/datapacketxml.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "rtl/datetime.h"
#include "rtl/errors.h"

namespace hostfw {
namespace {

using rtl::Variant;

// Being noreturn, it lets a function that must return a value end in a call to it, as the fault
// lambda of readValue() does.
[[noreturn]] void bad(const QString& reason)
{
    throw rtl::EDatabaseError(QStringLiteral("Paquete de datos XML no válido: ") + reason);
}

// An attribute's text. A lone surrogate (UTF-16 input the decoder lets through) is no
// character XML allows, and could not be written back.
QString attrText(QStringView value)
{
    // Checked before the copy, so that names, types and values taken through here hold only whole
    // characters.
    if (!value.isValidUtf16())
        bad(QStringLiteral("carácter no válido en un atributo"));
    return value.toString();
}

// Looks the name up without regard to case, which QXmlStreamAttributes::value() would not do: the
// writer below puts out SUBTYPE and WIDTH, while readField() asks for subtype and width. A missing
// attribute and an empty one both give an empty string; hasAttr() tells them apart.
QString attr(const QXmlStreamAttributes& attrs, QLatin1String name)
{
    for (const auto& a : attrs)
        if (a.name().compare(name, Qt::CaseInsensitive) == 0)
            return attrText(a.value());
    return {};
}

// Needed for RowState, where missing means 0 but present and empty is a fault.
bool hasAttr(const QXmlStreamAttributes& attrs, QLatin1String name)
{
    for (const auto& a : attrs)
        if (a.name().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Anything but "true" in some letter case or "1" counts as false, the empty string of a missing
// attribute included.
bool isTrue(const QString& s)
{
    return s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1");
}

// Maps the pair fieldtype and subtype to a field type. An unknown fieldtype is a fault, because
// the values of such a column could not be converted; an unknown subtype falls back to the plain
// type of its group, so i4 without "autoinc" is ftInteger.
DataPacketField readField(const QXmlStreamAttributes& a)
{
    DataPacketField f;
    f.name = attr(a, QLatin1String("attrname"));
    if (f.name.isEmpty())
        bad(QStringLiteral("campo sin attrname"));
    // Lower case on both sides of the comparison: writeField() puts out "dateTime", "FixedChar"
    // and "Money", which are compared here as "datetime", "fixedchar" and "money".
    const QString type = attr(a, QLatin1String("fieldtype")).trimmed().toLower();
    const QString sub = attr(a, QLatin1String("subtype")).trimmed().toLower();
    const QString width = attr(a, QLatin1String("width"));
    // toInt() gives 0 for text that is no number, the same size as for a missing width.
    f.size = width.isEmpty() ? 0 : width.toInt();
    f.required = isTrue(attr(a, QLatin1String("required")));
    f.readOnly = isTrue(attr(a, QLatin1String("readonly")));
    if (type == QLatin1String("string")) {
        f.type = sub == QLatin1String("fixedchar") ? ftFixedChar : ftString;
    } else if (type == QLatin1String("string.uni")) {
        f.type = ftWideString;
    } else if (type == QLatin1String("fixed") || type == QLatin1String("fixedfmt")) {
        f.type = ftBCD;
        f.size = 0;
    } else if (type == QLatin1String("i1")) {
        f.type = ftShortint;
    } else if (type == QLatin1String("ui1")) {
        f.type = ftByte;
    } else if (type == QLatin1String("i2")) {
        f.type = ftSmallint;
    } else if (type == QLatin1String("ui2")) {
        f.type = ftWord;
    } else if (type == QLatin1String("i4")) {
        f.type = sub == QLatin1String("autoinc") ? ftAutoInc : ftInteger;
    } else if (type == QLatin1String("ui4")) {
        f.type = ftLongWord;
    } else if (type == QLatin1String("i8")) {
        f.type = ftLargeint;
    } else if (type == QLatin1String("r4")) {
        f.type = ftSingle;
    } else if (type == QLatin1String("r8")) {
        f.type = sub == QLatin1String("money") ? ftCurrency : ftFloat;
    } else if (type == QLatin1String("boolean")) {
        f.type = ftBoolean;
    } else if (type == QLatin1String("date")) {
        f.type = ftDate;
    } else if (type == QLatin1String("time")) {
        f.type = ftTime;
    } else if (type == QLatin1String("datetime") || type == QLatin1String("sqldatetime")) {
        f.type = ftDateTime;
    } else if (type == QLatin1String("bin.hex")) {
        // The four kinds differ in how readValue() takes their content: the two memo kinds are
        // plain text in the attribute, the other two are base64. "Binary" has no test of its own
        // and ends in ftBlob with the rest.
        if (sub == QLatin1String("text"))
            f.type = ftMemo;
        else if (sub == QLatin1String("widetext"))
            f.type = ftWideMemo;
        else if (sub == QLatin1String("graphics"))
            f.type = ftGraphic;
        else
            f.type = ftBlob;
        f.size = 0;
    } else {
        bad(QStringLiteral("tipo de campo desconocido '%1' en el campo %2")
                .arg(attr(a, QLatin1String("fieldtype")), f.name));
    }
    // Only string types keep the width as their size; a width given for a number or a date is
    // dropped.
    if (!isStringType(f.type))
        f.size = 0;
    return f;
}

// Guards toInt(), which by itself would also take a sign and let "-1" or "+5" through as part of a
// date. Empty text passes, so callers check the length first.
bool digits(QStringView s)
{
    for (QChar c : s)
        if (!c.isDigit())
            return false;
    return true;
}

// "yyyymmdd"
bool parseDate(QStringView s, TDateTime& out)
{
    // The fixed length keeps the three cuts below inside the text; whether the parts form a date
    // is left to tryEncodeDate().
    if (s.size() != 8 || !digits(s))
        return false;
    return rtl::tryEncodeDate(s.mid(0, 4).toInt(), s.mid(4, 2).toInt(), s.mid(6, 2).toInt(), out);
}

// "hh:nn:ss" optionally followed by three millisecond digits
bool parseTime(QStringView s, TDateTime& out)
{
    // The length comes first, because s[2] and s[5] may only be read once the text is known to be
    // long enough.
    if ((s.size() != 8 && s.size() != 11) || s[2] != QLatin1Char(':') || s[5] != QLatin1Char(':'))
        return false;
    if (!digits(s.mid(0, 2)) || !digits(s.mid(3, 2)) || !digits(s.mid(6)))
        return false;
    // The milliseconds follow the seconds without a separator: "12:34:56789" has 11 characters and
    // gives 56 seconds and 789 ms, while "12:34:56" has 8 and gives 0 ms.
    const int ms = s.size() == 11 ? s.mid(8, 3).toInt() : 0;
    return rtl::tryEncodeTime(s.mid(0, 2).toInt(), s.mid(3, 2).toInt(), s.mid(6, 2).toInt(), ms,
                              out);
}

// Converts one attribute to the variant type that goes with the field. Text that does not fit the
// type raises an error naming the value and the field; nothing is clipped or replaced by a
// default.
Variant readValue(const DataPacketField& f, const QString& text)
{
    // Declared to return a Variant only so that a case can say "return fault(...)"; bad() throws
    // before there is anything to return.
    auto fault = [&](const char* what) -> Variant {
        bad(QStringLiteral("%1 '%2' en el campo %3").arg(QLatin1String(what), text, f.name));
    };
    bool ok = false;
    switch (f.type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftWideMemo:
        return Variant(text);
    case ftShortint:
    case ftByte:
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLongWord:
    case ftLargeint: {
        // All integer types are read as 64 bits first and then held against their own range, so
        // the narrowing casts below cannot wrap: "300" in an ftByte field is a fault and not 44.
        const qint64 v = text.trimmed().toLongLong(&ok);
        if (!ok)
            return fault("número entero no válido");
        switch (f.type) {
        case ftSmallint:
            if (v < -32768 || v > 32767)
                return fault("número fuera de rango");
            return Variant::fromSmallint(static_cast<qint16>(v));
        case ftShortint:
            if (v < -128 || v > 127)
                return fault("número fuera de rango");
            return Variant::fromShortInt(static_cast<qint8>(v));
        case ftByte:
            if (v < 0 || v > 255)
                return fault("número fuera de rango");
            return Variant::fromByte(static_cast<quint8>(v));
        case ftWord:
            if (v < 0 || v > 65535)
                return fault("número fuera de rango");
            return Variant::fromWord(static_cast<quint16>(v));
        case ftLongWord:
            if (v < 0 || v > 0xFFFFFFFFLL)
                return fault("número fuera de rango");
            return Variant::fromLongWord(static_cast<quint32>(v));
        case ftLargeint:
            return Variant(v);
        // ftInteger and ftAutoInc arrive here, both 32 bits and signed.
        default:
            if (v < INT_MIN || v > INT_MAX)
                return fault("número fuera de rango");
            return Variant(static_cast<int>(v));
        }
    }
    case ftSingle:
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
        const double d = text.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(d))
            return fault("número no válido");
        if (f.type == ftCurrency) {
            // Currency is a 64-bit integer counting ten-thousandths, so its limit is 2^63 / 10000.
            // The test has to come before fromDouble(), while the value is still a double.
            if (std::fabs(d) >= 922337203685477.5807)
                return fault("número fuera de rango");
            return Variant(rtl::Currency::fromDouble(d));
        }
        // A value past the single type would be stored as an infinity no reader takes back.
        if (f.type == ftSingle && std::fabs(d) > double(std::numeric_limits<float>::max()))
            return fault("número fuera de rango");
        if (f.type == ftSingle)
            return Variant::fromSingle(static_cast<float>(d));
        return Variant(d);
    }
    case ftBoolean: {
        const QString t = text.trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1"))
            return Variant(true);
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0"))
            return Variant(false);
        return fault("valor lógico no válido");
    }
    case ftDate: {
        TDateTime d;
        if (!parseDate(text, d))
            return fault("fecha no válida");
        return Variant::fromDate(d);
    }
    case ftTime: {
        TDateTime t;
        if (!parseTime(text, t))
            return fault("hora no válida");
        return Variant::fromDate(t);
    }
    case ftDateTime:
    case ftTimeStamp: {
        TDateTime d = 0, t = 0;
        const QStringView s(text);
        const qsizetype tpos = s.indexOf(QLatin1Char('T'));
        // Without a T the whole text is the date and t stays 0, which is how writeValue() writes
        // midnight.
        if (tpos < 0 ? !parseDate(s, d)
                     : (!parseDate(s.left(tpos), d) || !parseTime(s.mid(tpos + 1), t)))
            return fault("fecha y hora no válida");
        // In a TDateTime the fraction counts away from zero, also before day 0. For d = -5 and t =
        // 0.75 the result must be -5.75; adding would give -4.25, which belongs to another day.
        return Variant::fromDate(d >= 0 ? d + t : d - t);
    }
    case ftBlob:
    case ftGraphic: {
        // The field type is called bin.hex, but the content is base64. Decoding is strict, and a
        // character outside Latin-1 becomes '?' in toLatin1(), which is not in the base64 alphabet
        // and so is refused too.
        const auto r = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            return fault("contenido binario no válido");
        // Bytes travel as text with one character per byte, 0xE9 as U+00E9, so that toLatin1() in
        // writeValue() gets the same bytes back.
        return Variant::fromAnsiString(QString::fromLatin1(*r));
    }
    case ftUnknown:
        break;
    }
    return Variant(text);
}

// Appends the fields in document order. That order is the index by which readRows() and the rows
// of the packet address their values.
void readMetadata(QXmlStreamReader& r, DataPacket& p)
{
    while (r.readNextStartElement()) {
        if (r.name() == QLatin1String("FIELDS")) {
            while (r.readNextStartElement()) {
                if (r.name() != QLatin1String("FIELD"))
                    bad(QStringLiteral("elemento inesperado <%1> en FIELDS").arg(r.name()));
                DataPacketField f = readField(r.attributes());
                // Values are matched to fields by attribute name, so two fields of one name could
                // not be told apart in a ROW.
                if (p.fieldIndex(f.name) >= 0)
                    bad(QStringLiteral("campo repetido %1").arg(f.name));
                p.fields.push_back(f);
                // Moves past the end tag of this FIELD and whatever it contains, so that the next
                // readNextStartElement() finds its sibling.
                r.skipCurrentElement();
            }
        } else {
            r.skipCurrentElement(); // PARAMS and the like
        }
    }
}

// Adds one row of p.fields.size() values for each ROW that stays. An attribute with no field of
// its name is passed over, and a field with no attribute stays Null.
void readRows(QXmlStreamReader& r, DataPacket& p)
{
    while (r.readNextStartElement()) {
        if (r.name() != QLatin1String("ROW"))
            bad(QStringLiteral("elemento inesperado <%1> en ROWDATA").arg(r.name()));
        const QXmlStreamAttributes a = r.attributes();
        int rowState = 0;
        if (hasAttr(a, QLatin1String("RowState"))) {
            bool ok = false;
            rowState = attr(a, QLatin1String("RowState")).toInt(&ok);
            if (!ok)
                bad(QStringLiteral("RowState no válido '%1'")
                        .arg(attr(a, QLatin1String("RowState"))));
        }
        // present remembers which values were really given, since a Null in values does not show
        // whether the attribute was there; the merge of a modification depends on it.
        std::vector<Variant> values(p.fields.size(), Variant::null());
        std::vector<bool> present(p.fields.size(), false);
        for (const auto& at : a) {
            const int i = p.fieldIndex(at.name().toString());
            if (i < 0)
                continue;
            values[i] = readValue(p.fields[i], attrText(at.value()));
            present[i] = true;
        }
        r.skipCurrentElement();
        // RowState is a set of bits, and deletion is tested before modification: a state of 10 (8
        // + 2) is dropped and not merged. The values have been converted by now, so a faulty one
        // in a deleted row still raises an error.
        if (rowState & 2)
            continue; // deleted
        // After a row with A=1 and B=2, a ROW with RowState 8 and only B=3 leaves one row with A=1
        // and B=3. With no row before it there is nothing to merge into, and it is added as a row
        // of its own.
        if ((rowState & 8) && !p.rows.empty()) {
            // A modification carries the changed fields of the row before it.
            for (size_t i = 0; i < values.size(); ++i)
                if (present[i])
                    p.rows.back()[i] = values[i];
            continue;
        }
        p.rows.push_back(std::move(values));
    }
}

// The shortest text that reads back as the same double: 0.1 gives "0.1" and not a long tail of
// digits.
QString number(double d)
{
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Parts are padded to fixed widths, because parseDate() cuts by position: year 987, month 3, day 5
// must be "09870305".
QString dateText(TDateTime v)
{
    quint16 y, m, d;
    rtl::decodeDate(v, y, m, d);
    return QStringLiteral("%1%2%3")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'));
}

// The three millisecond digits are written even when zero, straight after the seconds: 9:05:07 and
// 40 ms gives "09:05:07040", the 11-character form of parseTime().
QString timeText(TDateTime v)
{
    quint16 h, n, s, ms;
    rtl::decodeTime(v, h, n, s, ms);
    return QStringLiteral("%1:%2:%3%4")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(n, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'))
        .arg(ms, 3, 10, QLatin1Char('0'));
}

// The inverse of readValue(). The caller leaves out empty and Null values beforehand, as there is
// no text for them here.
QString writeValue(const DataPacketField& f, const Variant& v)
{
    switch (f.type) {
    case ftShortint:
    case ftByte:
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLongWord:
    case ftLargeint:
        return QString::number(v.toInt64());
    case ftSingle:
    case ftFloat:
    case ftBCD:
        // A single is widened to double, so 0.1 held as a single is written as
        // 0.10000000149011612; the reader's cast brings back the same single.
        return number(v.toDouble());
    case ftCurrency: {
        // Built from the scaled integer, with no floating point involved. -12500 gives 1 and 2500,
        // the zeros are cut to "25", and the result is "-1.25".
        const qint64 scaled = v.toCurrency().scaled();
        QString s = QString::number(std::llabs(scaled) / 10000);
        qint64 frac = std::llabs(scaled) % 10000;
        if (frac) {
            // The padding keeps the zeros after the point: 500 is 0.05, so the fraction must be
            // "0500" before its end is trimmed to "05".
            QString fs = QStringLiteral("%1").arg(frac, 4, 10, QLatin1Char('0'));
            while (fs.endsWith(QLatin1Char('0')))
                fs.chop(1);
            s += QLatin1Char('.') + fs;
        }
        // The sign comes from the scaled value, because the integer part loses it when it is 0, as
        // in -0.05.
        return scaled < 0 ? QLatin1Char('-') + s : s;
    }
    case ftBoolean:
        return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case ftDate:
        return dateText(v.toDate());
    case ftTime:
        return timeText(v.toDate());
    case ftDateTime:
    case ftTimeStamp: {
        const TDateTime d = v.toDate();
        // A date with no time part is written without the T; readValue() takes the missing time as
        // 0.
        if (rtl::timeOf(d) == 0)
            return dateText(d);
        return dateText(d) + QLatin1Char('T') + timeText(d);
    }
    case ftBlob:
    case ftGraphic:
        return QString::fromLatin1(v.toString().toLatin1().toBase64());
    default:
        return v.toString();
    }
}

// Writes the type names that readField() knows. Some types share a name and do not come back as
// they were: ftTimeStamp is read back as ftDateTime, and an ftUnknown field as ftString.
void writeField(QXmlStreamWriter& w, const DataPacketField& f)
{
    // The attributes must follow at once: the writer adds them to this element until something
    // else is written.
    w.writeEmptyElement(QStringLiteral("FIELD"));
    w.writeAttribute(QStringLiteral("attrname"), f.name);
    QString type, sub;
    switch (f.type) {
    case ftFixedChar:
        type = QStringLiteral("string");
        sub = QStringLiteral("FixedChar");
        break;
    case ftWideString:
        type = QStringLiteral("string.uni");
        break;
    case ftShortint:
        type = QStringLiteral("i1");
        break;
    case ftByte:
        type = QStringLiteral("ui1");
        break;
    case ftSmallint:
        type = QStringLiteral("i2");
        break;
    case ftWord:
        type = QStringLiteral("ui2");
        break;
    case ftInteger:
        type = QStringLiteral("i4");
        break;
    case ftAutoInc:
        type = QStringLiteral("i4");
        sub = QStringLiteral("Autoinc");
        break;
    case ftLongWord:
        type = QStringLiteral("ui4");
        break;
    case ftLargeint:
        type = QStringLiteral("i8");
        break;
    case ftSingle:
        type = QStringLiteral("r4");
        break;
    case ftFloat:
        type = QStringLiteral("r8");
        break;
    case ftCurrency:
        type = QStringLiteral("r8");
        sub = QStringLiteral("Money");
        break;
    case ftBCD:
        type = QStringLiteral("fixed");
        break;
    case ftBoolean:
        type = QStringLiteral("boolean");
        break;
    case ftDate:
        type = QStringLiteral("date");
        break;
    case ftTime:
        type = QStringLiteral("time");
        break;
    case ftDateTime:
    case ftTimeStamp:
        type = QStringLiteral("dateTime");
        break;
    case ftMemo:
        type = QStringLiteral("bin.hex");
        sub = QStringLiteral("Text");
        break;
    case ftWideMemo:
        type = QStringLiteral("bin.hex");
        sub = QStringLiteral("WideText");
        break;
    case ftBlob:
        type = QStringLiteral("bin.hex");
        sub = QStringLiteral("Binary");
        break;
    case ftGraphic:
        type = QStringLiteral("bin.hex");
        sub = QStringLiteral("Graphics");
        break;
    default:
        type = QStringLiteral("string");
        break;
    }
    w.writeAttribute(QStringLiteral("fieldtype"), type);
    if (f.readOnly || f.type == ftAutoInc)
        w.writeAttribute(QStringLiteral("readonly"), QStringLiteral("true"));
    if (f.required)
        w.writeAttribute(QStringLiteral("required"), QStringLiteral("true"));
    if (!sub.isEmpty())
        w.writeAttribute(QStringLiteral("SUBTYPE"), sub);
    // A string field with no size of its own is given 255.
    if (isStringType(f.type) || f.type == ftUnknown)
        w.writeAttribute(QStringLiteral("WIDTH"), QString::number(f.size > 0 ? f.size : 255));
}

// Walks the children of the root once, in document order. Several ROWDATA elements add up, and
// elements of other names are skipped.
DataPacket readPacket(QXmlStreamReader& r)
{
    DataPacket p;
    if (!r.readNextStartElement()) {
        bad(r.hasError() ? r.errorString() : QStringLiteral("documento vacío"));
    }
    if (r.name() != QLatin1String("DATAPACKET"))
        bad(QStringLiteral("el elemento raíz es <%1> y no <DATAPACKET>").arg(r.name()));
    const QString version = r.attributes().value(QLatin1String("Version")).toString();
    // A missing version is accepted; otherwise it has to begin with 2, as the "2.0" written below
    // does.
    if (!version.isEmpty() && !version.startsWith(QLatin1String("2")))
        bad(QStringLiteral("versión %1 no soportada").arg(version));
    bool metadata = false;
    while (r.readNextStartElement()) {
        if (r.name() == QLatin1String("METADATA")) {
            // A second one would give the rows read before it fields they have no value for.
            if (metadata)
                bad(QStringLiteral("METADATA repetido"));
            readMetadata(r, p);
            metadata = true;
        } else if (r.name() == QLatin1String("ROWDATA")) {
            if (!metadata)
                bad(QStringLiteral("ROWDATA antes de METADATA"));
            readRows(r, p);
        } else {
            r.skipCurrentElement();
        }
    }
    // readNextStartElement() returns false at the end of an element and on malformed XML alike.
    // The loops here and in the helpers just stop in both cases, and this is where the second one
    // is noticed.
    if (r.hasError())
        bad(QStringLiteral("%1 (línea %2, columna %3)")
                .arg(r.errorString())
                .arg(r.lineNumber())
                .arg(r.columnNumber()));
    // Nothing may follow the root element but comments and blanks.
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement())
            bad(QStringLiteral("contenido después de </DATAPACKET>"));
    }
    // The root element was closed properly or the check above would have thrown, so a premature
    // end reported here cannot mean a packet cut short.
    if (r.hasError() && r.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        bad(QStringLiteral("%1 (línea %2, columna %3)")
                .arg(r.errorString())
                .arg(r.lineNumber())
                .arg(r.columnNumber()));
    if (!metadata)
        bad(QStringLiteral("falta METADATA"));
    return p;
}

} // namespace

DataPacket readXmlDataPacket(const QString& xml)
{
    QXmlStreamReader r(xml);
    return readPacket(r);
}

DataPacket readXmlDataPacketBytes(const QByteArray& xml)
{
    QXmlStreamReader r(xml); // decodes as the BOM or the declared encoding says
    return readPacket(r);
}

QString writeXmlDataPacket(const DataPacket& packet)
{
    // Characters beyond ASCII are written as they are, so the encoding must be declared.
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
    QXmlStreamWriter w(&out);
    w.writeStartElement(QStringLiteral("DATAPACKET"));
    w.writeAttribute(QStringLiteral("Version"), QStringLiteral("2.0"));
    w.writeStartElement(QStringLiteral("METADATA"));
    w.writeStartElement(QStringLiteral("FIELDS"));
    for (const auto& f : packet.fields)
        writeField(w, f);
    w.writeEndElement();
    // Written empty; readMetadata() skips it.
    w.writeEmptyElement(QStringLiteral("PARAMS"));
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("ROWDATA"));
    for (const auto& row : packet.rows) {
        w.writeEmptyElement(QStringLiteral("ROW"));
        // Also stops at the end of a row shorter than the field list; its missing values are read
        // back as Null, like those skipped by the next test.
        for (size_t i = 0; i < packet.fields.size() && i < row.size(); ++i)
            if (!row[i].isEmptyOrNull())
                w.writeAttribute(packet.fields[i].name, writeValue(packet.fields[i], row[i]));
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

} // namespace hostfw
