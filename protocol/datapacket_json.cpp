#include "protocol/datapacket_json.h"

#include <algorithm>
#include <set>
#include <vector>

#include "protocol/json_writer.h"
#include "protocol/messages.h"
#include "protocol/packet_reply_fast.h"
#include "protocol/variant_json.h"
#include "rtl/errors.h"

namespace protocol {

using nlohmann::json;
using rtl::Variant;

namespace {

constexpr const char* kFieldTypeTags[] = {
    "ftUnknown",  "ftString",   "ftFixedChar", "ftWideString", "ftSmallint",
    "ftInteger",  "ftWord",     "ftShortint",  "ftByte",       "ftLongWord",
    "ftLargeint", "ftBoolean",  "ftFloat",     "ftSingle",     "ftCurrency",
    "ftBCD",      "ftDate",     "ftTime",      "ftDateTime",   "ftTimeStamp",
    "ftMemo",     "ftWideMemo", "ftBlob",      "ftGraphic",    "ftAutoInc",
};
constexpr int kFieldTypeCount = int(std::size(kFieldTypeTags));
static_assert(kFieldTypeCount == ftAutoInc + 1, "field type table out of step with TFieldType");

[[noreturn]] void bad(const char* what)
{
    throw rtl::EOleError(QStringLiteral("Paquete de datos no válido: ") + QLatin1String(what));
}

[[noreturn]] void badReply()
{
    throw rtl::EOleError(QStringLiteral("Respuesta no válida del servidor de aplicaciones"));
}

// Builds a packet from parser events, optionally inside a JSON-RPC reply. Nested values the
// packet does not describe itself (a tagged cell, the error object, members it does not know)
// are collected into a small document first.
class PacketSax {
public:
    // sizeHint: an upper bound for the row count (the text's length is one).
    PacketSax(bool envelope, size_t sizeHint, datacore::PacketSink* sink = nullptr)
        : envelope_(envelope), sizeHint_(sizeHint), sink_(sink)
    {
    }

    bool null() { return value(json()); }
    bool boolean(bool v) { return value(json(v)); }
    bool number_integer(json::number_integer_t v) { return value(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return value(json(v)); }
    bool number_float(json::number_float_t v, const std::string&) { return value(json(v)); }
    bool string(std::string& v) { return value(json(std::move(v))); }
    bool binary(json::binary_t&) { return fail(); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool key(std::string& k)
    {
        if (capturing()) {
            capKey_ = std::move(k);
            return true;
        }
        // A repeated name would mean one thing here and another to a document parser (which
        // keeps the last): refused.
        if (!names_.back().insert(k).second) {
            if (envelope_ && !inPacket_)
                badReply();
            bad("miembro repetido");
        }
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&)
    {
        return fail();
    }

    PacketReply take()
    {
        if (!stack_.empty() ||
            (envelope_ ? !replySeen_ || (!reply_.error && !packetSeen_) : !packetSeen_))
            fail();
        return std::move(reply_);
    }

private:
    enum class At { Reply, Result, Packet, Fields, Field, Rows, Row };
    enum class Capture { Cell, Error, Ignore };

    [[noreturn]] bool fail()
    {
        if (envelope_ && !inPacket_)
            badReply();
        bad("JSON mal formado");
    }
    bool capturing() const { return !capStack_.empty(); }
    void push(At at)
    {
        stack_.push_back(at);
        names_.emplace_back();
    }
    void pop()
    {
        stack_.pop_back();
        names_.pop_back();
    }

    // Adds a value to the collected document; the returned slot stays put while it is open.
    json* capAdd(json v)
    {
        json* top = capStack_.back();
        if (top->is_array()) {
            top->push_back(std::move(v));
            return &top->back();
        }
        json& slot = (*top)[capKey_];
        slot = std::move(v);
        return &slot;
    }
    void startCapture(Capture what, bool object)
    {
        capFor_ = what;
        capRoot_ = object ? json::object() : json::array();
        capStack_.push_back(&capRoot_);
    }
    void endCapture()
    {
        switch (capFor_) {
        case Capture::Cell:
            row_.push_back(variantFromJson(capRoot_));
            break;
        case Capture::Error: {
            reply_.error = true;
            reply_.message = QStringLiteral("Error del servidor de aplicaciones");
            const auto m = capRoot_.find("message");
            if (capRoot_.is_object() && m != capRoot_.end() && m->is_string())
                reply_.message = fromUtf8(m->get_ref<const std::string&>());
            break;
        }
        case Capture::Ignore:
            break;
        }
        capRoot_ = json();
    }

    bool open(bool object)
    {
        if (capturing()) {
            capStack_.push_back(capAdd(object ? json::object() : json::array()));
            return true;
        }
        if (stack_.empty()) {
            if (!object || replySeen_ || packetSeen_)
                fail();
            if (envelope_) {
                replySeen_ = true;
                push(At::Reply);
            } else {
                enterPacket();
            }
            return true;
        }
        switch (stack_.back()) {
        case At::Reply:
            if (key_ == "result" && object)
                push(At::Result);
            else if (key_ == "result")
                badReply();
            else
                startCapture(key_ == "error" ? Capture::Error : Capture::Ignore, object);
            return true;
        case At::Result:
            if (key_ == "packet" && object && !packetSeen_)
                enterPacket();
            else if (key_ == "packet")
                bad("se esperaba un objeto");
            else
                startCapture(Capture::Ignore, object);
            return true;
        case At::Packet:
            if (key_ == "fields" && !object && !fieldsSeen_) {
                push(At::Fields);
            } else if (key_ == "rows" && !object) {
                if (!fieldsSeen_)
                    bad("faltan los campos");
                push(At::Rows);
                if (sink_)
                    beginSink();
                else
                    reply_.packet.rows.reserve(reserveRows_);
            } else if (key_ == "fields" || key_ == "rows") {
                bad(key_ == "rows" ? "filas mal formadas" : "faltan los campos");
            } else {
                startCapture(Capture::Ignore, object);
            }
            return true;
        case At::Fields:
            if (!object)
                bad("campo mal formado");
            field_ = datacore::DataPacketField();
            typeSeen_ = false;
            kind_ = varNone;
            key_.clear();
            push(At::Field);
            return true;
        case At::Field:
            bad("campo mal formado");
        case At::Rows:
            if (object)
                bad("fila con un número de valores distinto del de campos");
            row_.clear();
            row_.reserve(kinds_.size());
            push(At::Row);
            return true;
        case At::Row:
            if (object)
                bad("celda mal formada");
            if (row_.size() >= kinds_.size())
                bad("fila con un número de valores distinto del de campos");
            startCapture(Capture::Cell, false);
            return true;
        }
        return fail();
    }

    void enterPacket()
    {
        inPacket_ = true;
        push(At::Packet);
    }

    bool close()
    {
        if (capturing()) {
            capStack_.pop_back();
            if (!capturing())
                endCapture();
            return true;
        }
        if (stack_.empty())
            return fail();
        const At at = stack_.back();
        pop();
        switch (at) {
        case At::Reply:
            break;
        case At::Result:
            break;
        case At::Packet:
            if (!fieldsSeen_)
                bad("faltan los campos");
            packetSeen_ = true;
            inPacket_ = false;
            if (sink_)
                beginSink();
            break;
        case At::Fields:
            fieldsSeen_ = true;
            break;
        case At::Field:
            if (field_.name.isNull() || !typeSeen_)
                bad("campo mal formado");
            reply_.packet.fields.push_back(std::move(field_));
            kinds_.push_back(kind_);
            break;
        case At::Rows:
            break;
        case At::Row:
            if (row_.size() != kinds_.size())
                bad("fila con un número de valores distinto del de campos");
            if (sink_) {
                sink_->row(row_);
                row_.clear();
            } else {
                reply_.packet.rows.push_back(std::move(row_));
                row_ = {};
            }
            break;
        }
        key_.clear();
        return true;
    }

    bool value(json v)
    {
        if (capturing()) {
            capAdd(std::move(v));
            return true;
        }
        if (stack_.empty())
            return fail();
        switch (stack_.back()) {
        case At::Reply:
            if (key_ == "result")
                badReply();
            if (key_ == "error") {
                reply_.error = true;
                reply_.message = QStringLiteral("Error del servidor de aplicaciones");
            }
            return true;
        case At::Result:
            if (key_ == "packet")
                bad("se esperaba un objeto");
            return true;
        case At::Packet:
            if (key_ == "fields")
                bad("faltan los campos");
            if (key_ == "rows")
                bad("filas mal formadas");
            if (key_ == "count" && v.is_number_unsigned())
                reserveRows_ = std::min<size_t>(v.get<json::number_unsigned_t>(), sizeHint_);
            return true;
        case At::Fields:
            bad("campo mal formado");
        case At::Field:
            fieldMember(v);
            return true;
        case At::Rows:
            bad("fila con un número de valores distinto del de campos");
        case At::Row:
            cell(v);
            return true;
        }
        return fail();
    }

    void fieldMember(const json& v)
    {
        if (key_ == "name") {
            if (!v.is_string())
                bad("campo mal formado");
            field_.name = fromUtf8(v.get_ref<const std::string&>());
            if (field_.name.isNull())
                field_.name = QLatin1String("");
        } else if (key_ == "type") {
            if (!v.is_string())
                bad("campo mal formado");
            const auto& tag = v.get_ref<const std::string&>();
            field_.type = fieldTypeFromTag(tag);
            if (field_.type == ftUnknown && tag != "ftUnknown")
                bad("tipo de campo desconocido");
            typeSeen_ = true;
        } else if (key_ == "kind") {
            quint16 t = rtl::varEmpty;
            if (!v.is_string() || !variantTypeFromTag(v.get_ref<const std::string&>(), t) ||
                t == rtl::varEmpty || t == rtl::varNull)
                bad("tipo de columna desconocido");
            kind_ = t;
        } else if (key_ == "size") {
            if (!v.is_number_integer())
                bad("campo mal formado");
            field_.size = v.get<int>();
        } else if (key_ == "required" || key_ == "readOnly") {
            if (!v.is_boolean())
                bad("campo mal formado");
            (key_ == "required" ? field_.required : field_.readOnly) = v.get<bool>();
        }
    }

    void cell(const json& v)
    {
        const size_t i = row_.size();
        if (i >= kinds_.size())
            bad("fila con un número de valores distinto del de campos");
        if (v.is_null()) {
            row_.push_back(Variant::null());
            return;
        }
        if (kinds_[i] == varNone)
            bad("celda sin tipo");
        row_.push_back(variantFromScalar(kinds_[i], v));
    }

    static constexpr quint16 varNone = rtl::varEmpty;

    void beginSink()
    {
        if (sinkBegun_)
            return;
        sinkBegun_ = true;
        sink_->begin(reply_.packet.fields, reserveRows_);
    }

    bool envelope_;
    size_t sizeHint_;
    datacore::PacketSink* sink_ = nullptr; // rows go there instead of into the packet
    bool sinkBegun_ = false;
    bool replySeen_ = false;
    bool inPacket_ = false;
    bool packetSeen_ = false;
    bool fieldsSeen_ = false;
    bool typeSeen_ = false;
    std::vector<At> stack_;
    std::vector<std::set<std::string>> names_; // member names seen, per level of stack_
    std::string key_;
    PacketReply reply_;
    datacore::DataPacketField field_;
    quint16 kind_ = varNone;
    std::vector<quint16> kinds_;
    std::vector<Variant> row_;
    size_t reserveRows_ = 0;

    json capRoot_;
    std::vector<json*> capStack_;
    std::string capKey_;
    Capture capFor_ = Capture::Ignore;
};

PacketReply parse(std::string_view text, bool envelope)
{
    // Every row takes at least two characters: a count above that is not believed.
    PacketSax sax(envelope, text.size() / 2);
    json::sax_parse(text.data(), text.data() + text.size(), &sax);
    return sax.take();
}

} // namespace

const char* fieldTypeTag(TFieldType type)
{
    const int i = int(type);
    return i >= 0 && i < kFieldTypeCount ? kFieldTypeTags[i] : "ftUnknown";
}

TFieldType fieldTypeFromTag(const std::string& tag)
{
    for (int i = 0; i < kFieldTypeCount; ++i)
        if (tag == kFieldTypeTags[i])
            return TFieldType(i);
    return ftUnknown;
}

quint16 columnKind(TFieldType type)
{
    using namespace rtl;
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftWideMemo:
        return varUString;
    case ftSmallint:
        return varSmallint;
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftShortint:
    case ftByte:
        return varInteger;
    case ftLongWord:
    case ftLargeint:
        return varInt64;
    case ftBoolean:
        return varBoolean;
    case ftFloat:
    case ftSingle:
    case ftBCD:
        return varDouble;
    case ftCurrency:
        return varCurrency;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return varDate;
    case ftBlob:
    case ftGraphic:
        return varString;
    case ftUnknown:
        break;
    }
    return varEmpty;
}

void writePacketFields(JsonWriter& w, const std::vector<datacore::DataPacketField>& fields,
                       std::vector<quint16>& kinds)
{
    kinds.clear();
    kinds.reserve(fields.size());
    w.raw("{\"fields\":[");
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        const quint16 kind = columnKind(f.type);
        kinds.push_back(kind);
        if (i)
            w.ch(',');
        w.raw("{\"name\":").string(f.name).raw(",\"type\":\"").raw(fieldTypeTag(f.type));
        w.ch('"');
        if (kind != rtl::varEmpty)
            w.raw(",\"kind\":\"").raw(variantTag(kind)).ch('"');
        if (f.size)
            w.raw(",\"size\":").integer(f.size);
        if (f.required)
            w.raw(",\"required\":true");
        if (f.readOnly)
            w.raw(",\"readOnly\":true");
        w.ch('}');
    }
    w.ch(']');
}

void writePacketCell(JsonWriter& w, const Variant& v, quint16 kind)
{
    if (v.isNull())
        w.null();
    else if (v.type() == kind && kind != rtl::varEmpty)
        writeScalar(w, v);
    else
        writeVariant(w, v);
}

void writePacket(JsonWriter& w, const datacore::DataPacket& packet)
{
    std::vector<quint16> kinds;
    writePacketFields(w, packet.fields, kinds);
    w.raw(",\"count\":").uinteger(packet.rows.size()).raw(",\"rows\":[");
    bool firstRow = true;
    for (const auto& row : packet.rows) {
        if (row.size() != kinds.size())
            bad("fila con un número de valores distinto del de campos");
        if (!firstRow)
            w.ch(',');
        firstRow = false;
        w.ch('[');
        for (size_t i = 0; i < row.size(); ++i) {
            if (i)
                w.ch(',');
            writePacketCell(w, row[i], kinds[i]);
        }
        w.ch(']');
    }
    w.raw("]}");
}

json toJson(const datacore::DataPacket& packet)
{
    std::string text;
    JsonWriter w(text);
    writePacket(w, packet);
    return json::parse(text);
}

datacore::DataPacket readPacket(std::string_view text)
{
    return parse(text, false).packet;
}

datacore::DataPacket dataPacketFromJson(const json& packet)
{
    if (!packet.is_object())
        bad("faltan los campos");
    return readPacket(dump(packet));
}

PacketReply readPacketReply(std::string_view body)
{
    return parse(body, true);
}

PacketReply readPacketReply(std::string_view body, datacore::PacketSink& sink)
{
    return readPacketReply(body, 0, sink);
}

PacketReply readPacketReply(std::string& body, datacore::PacketSink& sink)
{
    // The fast reader needs room after the text: the text moves to a string that has it, and
    // the first one goes before any row is read.
    constexpr size_t kPadding = 64;
    if (body.capacity() - body.size() >= kPadding)
        return readPacketReply(std::string_view(body), body.capacity() - body.size(), sink);
    std::string padded;
    padded.reserve(body.size() + kPadding);
    padded.assign(body);
    std::string().swap(body);
    return readPacketReply(std::string_view(padded), padded.capacity() - padded.size(), sink);
}

PacketReply readPacketReply(std::string_view body, size_t spare, datacore::PacketSink& sink)
{
    PacketReply fast;
    bool rowsGiven = false;
    if (detail::readCommonPacketReply(body, spare, sink, fast, rowsGiven))
        return fast;
    if (rowsGiven) {
        // The sink holds rows already: the full reader only names the fault.
        parse(body, true);
        bad("JSON mal formado");
    }
    PacketSax sax(true, body.size() / 2, &sink);
    json::sax_parse(body.data(), body.data() + body.size(), &sax);
    return sax.take();
}

} // namespace protocol
