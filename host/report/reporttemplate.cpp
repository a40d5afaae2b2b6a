/*
 * Turns a JSON description of a report into a ReportTemplate and rejects input that could not be
 * used. Control runs from load to fromJson, which reads the page first, then each band, and within
 * each band its objects. Missing keys take defaults, mostly those of the template structs.
 * Numbers, enumerations and colours are checked strictly, while strings, flags and font settings
 * of the wrong type fall back quietly. Every rejection goes through one function that throws with
 * the origin and a reason, so a caller gets a complete template or an exception.
 */
#include "host/report/reporttemplate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "rtl/errors.h"

namespace report {

namespace {

// Being noreturn is what lets parseEnum end with a call to this instead of a return value.
[[noreturn]] void fail(const QString& origin, const QString& reason)
{
    throw rtl::Exception(QStringLiteral("Plantilla de reporte no valida %1: %2")
                             .arg(origin, reason));
}

// Accepts a three-element array such as [255, 0, 0] or a string that QColor understands, such as
// "red" or "#ff0000". An absent or null value gives an invalid QColor, which the fill fields use
// to mean transparent.
QColor parseColor(const QJsonValue& v, const QString& origin)
{
    if (v.isUndefined() || v.isNull())
        return {};
    if (v.isArray()) {
        const QJsonArray a = v.toArray();
        if (a.size() != 3)
            fail(origin, QStringLiteral("un color es [rojo, verde, azul]"));
        return QColor(a[0].toInt(), a[1].toInt(), a[2].toInt());
    }
    QColor c(v.toString());
    if (!c.isValid())
        fail(origin, QStringLiteral("color desconocido \"%1\"").arg(v.toString()));
    return c;
}

// Looks the string up in a table whose length N is deduced from the array. The match is exact and
// case-sensitive, so "Left" is refused where "left" is accepted. Only an absent key gives the
// default: null or a number reads as an empty string, matches no name and fails.
template <typename E, size_t N>
E parseEnum(const QJsonValue& v, const std::pair<const char*, E> (&names)[N], E def,
            const QString& origin, const char* what)
{
    if (v.isUndefined())
        return def;
    const QString s = v.toString();
    for (const auto& [name, value] : names)
        if (s == QLatin1String(name))
            return value;
    fail(origin, QStringLiteral("%1 desconocido \"%2\"").arg(QLatin1String(what), s));
}

const std::pair<const char*, HAlign> kHAligns[] = {{"left", HAlign::Left},
                                                   {"center", HAlign::Center},
                                                   {"right", HAlign::Right},
                                                   {"justify", HAlign::Justify}};
const std::pair<const char*, VAlign> kVAligns[] = {{"top", VAlign::Top},
                                                   {"center", VAlign::Center},
                                                   {"bottom", VAlign::Bottom}};
const std::pair<const char*, ShiftMode> kShifts[] = {{"never", ShiftMode::Never},
                                                     {"always", ShiftMode::Always},
                                                     {"whenOverlapped", ShiftMode::WhenOverlapped}};
const std::pair<const char*, ObjectKind> kKinds[] = {{"text", ObjectKind::Text},
                                                     {"picture", ObjectKind::Picture}};
const std::pair<const char*, BandKind> kBands[] = {{"pageHeader", BandKind::PageHeader},
                                                   {"data", BandKind::Data},
                                                   {"pageFooter", BandKind::PageFooter}};

// Reads a length that must be zero or more. The default applies only when the key is absent; an
// explicit null, a string such as "12" or a negative number raises an error.
double number(const QJsonObject& o, const char* key, double def, const QString& origin)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return def;
    if (!v.isDouble() || v.toDouble() < 0)
        fail(origin,
             QStringLiteral("\"%1\" debe ser un numero no negativo").arg(QLatin1String(key)));
    return v.toDouble();
}

// Each setting falls back on its own, so {"bold": true} gives Arial 10 in bold. A value of the
// wrong type is treated like a missing one.
FontSpec parseFont(const QJsonObject& o)
{
    FontSpec f;
    f.family = o.value(QLatin1String("name")).toString(f.family);
    f.size = o.value(QLatin1String("size")).toDouble(f.size);
    f.bold = o.value(QLatin1String("bold")).toBool(false);
    f.italic = o.value(QLatin1String("italic")).toBool(false);
    f.underline = o.value(QLatin1String("underline")).toBool(false);
    return f;
}

ObjectTemplate parseObject(const QJsonObject& o, const QString& origin)
{
    ObjectTemplate t;
    t.kind = parseEnum(o.value(QLatin1String("type")), kKinds, ObjectKind::Text, origin, "tipo");
    t.name = o.value(QLatin1String("name")).toString();
    t.left = number(o, "left", 0, origin);
    t.top = number(o, "top", 0, origin);
    t.width = number(o, "width", 0, origin);
    t.height = number(o, "height", 0, origin);
    t.text = o.value(QLatin1String("text")).toString();
    // A missing "font" becomes an empty object here, which leaves every font setting at its
    // default.
    t.font = parseFont(o.value(QLatin1String("font")).toObject());
    t.hAlign = parseEnum(o.value(QLatin1String("hAlign")), kHAligns, HAlign::Left, origin,
                         "hAlign");
    t.vAlign = parseEnum(o.value(QLatin1String("vAlign")), kVAligns, VAlign::Top, origin, "vAlign");
    t.shift = parseEnum(o.value(QLatin1String("shift")), kShifts, ShiftMode::Never, origin,
                        "shift");
    t.wordWrap = o.value(QLatin1String("wordWrap")).toBool(true);
    t.allowMarkup = o.value(QLatin1String("markup")).toBool(false);
    t.canGrow = o.value(QLatin1String("canGrow")).toBool(false);
    // Without this test an absent colour would overwrite the default black with an invalid one.
    // The fills below need no such test because invalid is their default.
    if (o.contains(QLatin1String("color")))
        t.textColor = parseColor(o.value(QLatin1String("color")), origin);
    t.fill = parseColor(o.value(QLatin1String("fill")), origin);
    const QJsonObject h = o.value(QLatin1String("highlight")).toObject();
    t.highlight.condition = h.value(QLatin1String("condition")).toString();
    t.highlight.fill = parseColor(h.value(QLatin1String("fill")), origin);
    // The struct's own padding is passed as the default, so an absent key leaves it unchanged.
    t.padX = number(o, "padX", t.padX, origin);
    t.padY = number(o, "padY", t.padY, origin);
    t.dataset = o.value(QLatin1String("dataset")).toString();
    t.field = o.value(QLatin1String("field")).toString();
    t.center = o.value(QLatin1String("center")).toBool(true);
    t.keepAspect = o.value(QLatin1String("keepAspect")).toBool(true);
    // Checked after both fields are read. Text objects may leave them empty.
    if (t.kind == ObjectKind::Picture && (t.dataset.isEmpty() || t.field.isEmpty()))
        fail(origin, QStringLiteral("la imagen \"%1\" necesita dataset y field").arg(t.name));
    return t;
}

// Objects are kept in file order. One invalid object rejects the whole template, since the
// exception passes straight through.
BandTemplate parseBand(const QJsonObject& o, const QString& origin)
{
    BandTemplate b;
    b.kind = parseEnum(o.value(QLatin1String("type")), kBands, BandKind::Data, origin, "banda");
    b.name = o.value(QLatin1String("name")).toString();
    b.dataset = o.value(QLatin1String("dataset")).toString();
    b.height = number(o, "height", 0, origin);
    b.canGrow = o.value(QLatin1String("canGrow")).toBool(false);
    b.allowSplit = o.value(QLatin1String("allowSplit")).toBool(false);
    // Data is also the default kind, so a band with neither type nor dataset fails here, as does
    // an array entry that is not an object.
    if (b.kind == BandKind::Data && b.dataset.isEmpty())
        fail(origin, QStringLiteral("la banda \"%1\" necesita un dataset").arg(b.name));
    for (const QJsonValue& v : o.value(QLatin1String("objects")).toArray())
        b.objects.push_back(parseObject(v.toObject(), origin));
    return b;
}

} // namespace

// The pointer refers to an element of bands, so changing that vector can leave it dangling.
const BandTemplate* ReportTemplate::band(BandKind kind) const
{
    for (const BandTemplate& b : bands)
        if (b.kind == kind)
            return &b;
    return nullptr;
}

ReportTemplate ReportTemplate::fromJson(const QByteArray& json, const QString& origin)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        fail(origin, err.errorString());
    // A top-level array is valid JSON and passes the parse check, so it has to be refused
    // separately.
    if (!doc.isObject())
        fail(origin, QStringLiteral("se esperaba un objeto"));
    const QJsonObject root = doc.object();
    ReportTemplate t;
    t.name = root.value(QLatin1String("name")).toString();
    const QJsonObject page = root.value(QLatin1String("page")).toObject();
    t.pageSize = QSizeF(number(page, "width", t.pageSize.width(), origin),
                        number(page, "height", t.pageSize.height(), origin));
    const QJsonObject m = page.value(QLatin1String("margins")).toObject();
    t.margins = QMarginsF(number(m, "left", 10, origin), number(m, "top", 10, origin),
                          number(m, "right", 10, origin), number(m, "bottom", 10, origin));
    // Needs both size and margins, so it follows them. Letter with the default margins leaves
    // 215.9 - 10 - 10 = 195.9 mm of width; left and right margins of 110 mm each would leave -4.1
    // and be refused. A body of exactly zero is refused too.
    if (t.bodyWidth() <= 0 || t.pageSize.height() <= t.margins.top() + t.margins.bottom())
        fail(origin, QStringLiteral("los margenes no dejan espacio en la pagina"));
    for (const QJsonValue& v : root.value(QLatin1String("bands")).toArray())
        t.bands.push_back(parseBand(v.toObject(), origin));
    return t;
}

// The path doubles as the origin, so read errors and content errors alike name the file.
ReportTemplate ReportTemplate::load(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(path, f.errorString());
    return fromJson(f.readAll(), path);
}

} // namespace report
