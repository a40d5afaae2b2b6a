/*
 * Converts data packets to JSON and back. Fields are written as objects and rows as arrays of
 * values in field order, so a value is tied to its field by position alone. Both directions
 * therefore check each row's width against the field count, and reading takes the fields before
 * the rows. Field types travel as text tags from one table that serves both lookups, and malformed
 * input ends in an exception, not in a partial packet.
 */
#include "appserver/protocol/datapacket_json.h"

#include "appserver/protocol/messages.h"
#include "appserver/protocol/variant_json.h"
#include "rtl/errors.h"

namespace protocol {

using nlohmann::json;

namespace {

// Indexed by the numeric value of TFieldType, so the order must be that of the enum. The assertion
// below checks the count, not the order.
constexpr const char* kFieldTypeTags[] = {
    "ftUnknown",  "ftString",   "ftFixedChar", "ftWideString", "ftSmallint", "ftInteger",
    "ftWord",     "ftShortint", "ftByte",      "ftLongWord",   "ftLargeint", "ftBoolean",
    "ftFloat",    "ftSingle",   "ftCurrency",  "ftBCD",        "ftDate",     "ftTime",
    "ftDateTime", "ftTimeStamp", "ftMemo",     "ftWideMemo",   "ftBlob",     "ftGraphic",
    "ftAutoInc",
};
constexpr int kFieldTypeCount = int(std::size(kFieldTypeTags));
static_assert(kFieldTypeCount == ftAutoInc + 1, "field type table out of step with TFieldType");

[[noreturn]] void bad(const char* what)
{
    throw rtl::EOleError(QStringLiteral("Paquete de datos no válido: ") + QLatin1String(what));
}

} // namespace

const char* fieldTypeTag(TFieldType type)
{
    const int i = int(type);
    // A value outside the table is written as ftUnknown instead of reading past its end.
    return i >= 0 && i < kFieldTypeCount ? kFieldTypeTags[i] : "ftUnknown";
}

TFieldType fieldTypeFromTag(const std::string& tag)
{
    for (int i = 0; i < kFieldTypeCount; ++i)
        if (tag == kFieldTypeTags[i])
            return TFieldType(i);
    return ftUnknown;
}

json toJson(const hostfw::DataPacket& packet)
{
    json fields = json::array();
    for (const auto& f : packet.fields) {
        json jf = json::object();
        jf["name"] = utf8(f.name);
        jf["type"] = fieldTypeTag(f.type);
        // Zero and false are left out to keep the packet small; dataPacketFromJson puts the same
        // defaults back.
        if (f.size)
            jf["size"] = f.size;
        if (f.required)
            jf["required"] = true;
        if (f.readOnly)
            jf["readOnly"] = true;
        fields.push_back(std::move(jf));
    }
    json rows = json::array();
    for (const auto& row : packet.rows) {
        if (row.size() != packet.fields.size())
            bad("fila con un número de valores distinto del de campos");
        json jr = json::array();
        for (const auto& v : row)
            jr.push_back(toJson(v));
        rows.push_back(std::move(jr));
    }
    // Each inner pair starts with a string, so the library builds an object here, not an array of
    // arrays.
    return json{{"fields", std::move(fields)}, {"rows", std::move(rows)}};
}

hostfw::DataPacket dataPacketFromJson(const json& packet)
{
    if (!packet.is_object() || !packet.contains("fields") || !packet["fields"].is_array())
        bad("faltan los campos");
    hostfw::DataPacket out;
    for (const auto& jf : packet["fields"]) {
        // The order of the tests matters: indexing a const object by a key it lacks is undefined,
        // so contains comes before each use of the brackets.
        if (!jf.is_object() || !jf.contains("name") || !jf["name"].is_string() ||
            !jf.contains("type") || !jf["type"].is_string())
            bad("campo mal formado");
        hostfw::DataPacketField f;
        f.name = fromUtf8(jf["name"].get<std::string>());
        f.type = fieldTypeFromTag(jf["type"].get<std::string>());
        // fieldTypeFromTag answers ftUnknown both for that very tag and for one it does not know.
        // Comparing the text tells them apart: "ftUnknown" is accepted, "ftFoo" is refused.
        if (f.type == ftUnknown && jf["type"].get<std::string>() != "ftUnknown")
            bad("tipo de campo desconocido");
        f.size = jf.value("size", 0);
        f.required = jf.value("required", false);
        f.readOnly = jf.value("readOnly", false);
        out.fields.push_back(std::move(f));
    }
    const auto rows = packet.find("rows");
    // A packet without rows is valid and gives the fields with no rows.
    if (rows == packet.end())
        return out;
    if (!rows->is_array())
        bad("filas mal formadas");
    out.rows.reserve(rows->size());
    for (const auto& jr : *rows) {
        // Rows need the complete field list, which is why they are read last. With no fields, only
        // empty rows pass.
        if (!jr.is_array() || jr.size() != out.fields.size())
            bad("fila con un número de valores distinto del de campos");
        std::vector<rtl::Variant> row;
        row.reserve(jr.size());
        for (const auto& v : jr)
            row.push_back(variantFromJson(v));
        out.rows.push_back(std::move(row));
    }
    return out;
}

} // namespace protocol
