// Data packets and provider replies read with the protocol's JSON reader (simdjson On-Demand):
// the rows go to the sink as they are read, the common cells (plain values of their column's
// kind) without a variant each. The first fault in text order is the one reported. A reply
// sent as lines is read line by line with the same row reader (PacketLines).
#include "protocol/packet_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "protocol/json_ondemand.h"
#include "protocol/packet_lines.h"
#include "protocol/reply_body.h"
#include "protocol/variant_json.h"
#include "rtl/errors.h"

namespace protocol::detail {

namespace {

namespace od = simdjson::ondemand;
using rtl::Variant;

// Levels above a row's cells: reply, result, packet, rows, row.
constexpr int kCellDepth = 6;

[[noreturn]] void bad(const char* what)
{
    throw rtl::EOleError(QStringLiteral("Paquete de datos no válido: ") + QString::fromUtf8(what));
}

[[noreturn]] void badReply()
{
    throw rtl::EOleError(QStringLiteral("Respuesta no válida del servidor de aplicaciones"));
}

template <typename T>
T get(simdjson::simdjson_result<T> r)
{
    T v{};
    if (const auto error = std::move(r).get(v); error != simdjson::SUCCESS)
        throw simdjson::simdjson_error(error);
    return v;
}

// The member names of one object: a name given twice would mean one thing here and another to
// a document parser (which keeps the last), so it is refused.
class Names {
public:
    // False when the name came before.
    bool add(std::string_view name)
    {
        for (const std::string& s : seen_)
            if (s == name)
                return false;
        seen_.emplace_back(name);
        return true;
    }

private:
    std::vector<std::string> seen_;
};

QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A tagged cell, with variantFromJson's message when it is not a well-formed variant.
Variant taggedCell(od::value& v)
{
    Variant out;
    QString err;
    if (!ondemand::readVariant(v, 1, kCellDepth, out, err))
        throw rtl::EOleError(err);
    return out;
}

// A scalar cell of its column's kind, the common forms read straight.
Variant scalarCell(od::value& v, od::json_type t, quint16 kind)
{
    od::number_type nt{};
    // An integer past 64 bits has no number type here: the document parser's reading below.
    if (t == od::json_type::number && v.get_number_type().get(nt) == simdjson::SUCCESS) {
        const bool integer = nt == od::number_type::signed_integer;
        const bool plain = nt != od::number_type::unsigned_integer;
        switch (kind) {
        case rtl::varInteger:
            if (integer) {
                const qint64 n = get(v.get_int64());
                if (n >= std::numeric_limits<qint32>::min() &&
                    n <= std::numeric_limits<qint32>::max())
                    return Variant(int(n));
            }
            break;
        case rtl::varSmallint:
            if (integer) {
                const qint64 n = get(v.get_int64());
                if (n >= -32768 && n <= 32767)
                    return Variant::fromSmallint(qint16(n));
            }
            break;
        case rtl::varInt64:
            if (integer)
                return Variant(qint64(get(v.get_int64())));
            break;
        case rtl::varCurrency:
            if (integer)
                return Variant(rtl::Currency::fromScaled(get(v.get_int64())));
            break;
        case rtl::varDouble:
            if (plain)
                return Variant(ondemand::floatOf(v, get(v.get_double())));
            break;
        case rtl::varDate:
            if (plain)
                return Variant::fromDate(ondemand::floatOf(v, get(v.get_double())));
            break;
        default:
            break;
        }
    } else if (t == od::json_type::string && kind == rtl::varUString) {
        return Variant(text(get(v.get_string())));
    } else if (t == od::json_type::boolean && kind == rtl::varBoolean) {
        return Variant(get(v.get_bool()));
    }
    return variantFromScalar(kind, ondemand::scalar(v, kCellDepth));
}

// The cell in its plain form when it is one scalarCell() would make a plain variant of its
// column's kind; false (type varEmpty) for the rest.
bool plainCell(od::value& v, od::json_type t, quint16 kind, datacore::PlainCell& out)
{
    out.type = rtl::varEmpty;
    if (t == od::json_type::string) {
        if (kind != rtl::varUString)
            return false;
        out.text = get(v.get_string()); // simdjson has checked the UTF-8
        out.type = kind;
        return true;
    }
    if (t != od::json_type::number)
        return false;
    // The number read once, for its form and its value both; an integer past 64 bits is left
    // to scalarCell.
    od::number num;
    if (v.get_number().get(num) != simdjson::SUCCESS)
        return false;
    const od::number_type nt = num.get_number_type();
    switch (kind) {
    case rtl::varInteger:
    case rtl::varSmallint: {
        if (nt != od::number_type::signed_integer)
            return false;
        const qint64 n = num.get_int64();
        const bool fits = kind == rtl::varInteger ? n >= std::numeric_limits<qint32>::min() &&
                                                        n <= std::numeric_limits<qint32>::max()
                                                  : n >= -32768 && n <= 32767;
        if (!fits)
            return false;
        out.integer = n;
        break;
    }
    case rtl::varDouble:
    case rtl::varDate:
        if (nt == od::number_type::unsigned_integer)
            return false;
        out.number = num.as_double();
        // get_number() gives a float of more than 19 significant digits as 0: only a zero can be
        // one (the check on its text costs more than the read).
        if (out.number == 0 && nt == od::number_type::floating_point_number)
            out.number = ondemand::floatOf(v, 0.0);
        break;
    default:
        return false;
    }
    out.type = kind;
    return true;
}

datacore::DataPacketField field(od::value v, quint16& kind)
{
    if (get(v.type()) != od::json_type::object)
        bad("campo mal formado");
    datacore::DataPacketField f;
    bool typeSeen = false;
    kind = rtl::varEmpty;
    Names names;
    for (auto member : get(v.get_object())) {
        const std::string_view key = get(member.unescaped_key());
        if (!names.add(key))
            bad("miembro repetido");
        od::value m = get(member.value());
        const od::json_type t = get(m.type());
        if (t == od::json_type::array || t == od::json_type::object)
            bad("campo mal formado");
        const JsonScalar s = ondemand::scalar(m, 5);
        if (key == "name") {
            if (s.kind != JsonScalar::Kind::String)
                bad("campo mal formado");
            f.name = text(s.text);
            if (f.name.isNull())
                f.name = QLatin1String("");
        } else if (key == "type") {
            if (s.kind != JsonScalar::Kind::String)
                bad("campo mal formado");
            const std::string tag(s.text);
            f.type = fieldTypeFromTag(tag);
            if (f.type == ftUnknown && tag != "ftUnknown")
                bad("tipo de campo desconocido");
            typeSeen = true;
        } else if (key == "kind") {
            quint16 k = rtl::varEmpty;
            if (s.kind != JsonScalar::Kind::String || !variantTypeFromTag(s.text, k) ||
                k == rtl::varEmpty || k == rtl::varNull)
                bad("tipo de columna desconocido");
            kind = k;
        } else if (key == "size") {
            if (s.kind == JsonScalar::Kind::Integer)
                f.size = int(s.integer);
            else if (s.kind == JsonScalar::Kind::Unsigned)
                f.size = int(s.uinteger);
            else
                bad("campo mal formado");
        } else if (key == "required" || key == "readOnly") {
            if (s.kind != JsonScalar::Kind::Boolean)
                bad("campo mal formado");
            (key == "required" ? f.required : f.readOnly) = s.boolean;
        }
    }
    if (f.name.isNull() || !typeSeen)
        bad("campo mal formado");
    return f;
}

// The rows a packet likely holds in all, told to the sink from the bytes its first rows took
// (the count comes after the rows, when the sink has grown its room row by row already).
class RowEstimate {
public:
    RowEstimate(od::document& doc, std::string_view text)
        : doc_(doc), end_(text.data() + text.size())
    {
    }
    void rowStarts()
    {
        if (!start_)
            start_ = at();
    }
    void rowRead(datacore::PacketSink& sink)
    {
        if (++rows_ != next_)
            return;
        const char* here = at();
        if (!start_ || !here || here <= start_ || here > end_)
            return;
        const double perRow = double(here - start_) / double(rows_);
        // A tenth more than the rows so far foretell: rows differ in length.
        const size_t expected = rows_ + size_t(double(end_ - here) / perRow * 1.1) + 16;
        sink.expect(expected);
        next_ = rows_ < kSecondLook ? kSecondLook : std::max(expected, rows_ + 1);
    }

private:
    static constexpr size_t kSecondLook = 1024;
    const char* at()
    {
        const char* p = nullptr;
        return doc_.current_location().get(p) == simdjson::SUCCESS ? p : nullptr;
    }
    od::document& doc_;
    const char* end_;
    const char* start_ = nullptr;
    size_t rows_ = 0;
    size_t next_ = 1;
};

// The rows of an array, each handed to the sink; returns how many. estimate: told of every row
// (may be null).
size_t readRows(od::array rowsArray, const std::vector<quint16>& kinds, datacore::PacketSink& sink,
                RowEstimate* estimate)
{
    const size_t width = kinds.size();
    // Common cells go to the sink in their plain form, without a variant each (Null too);
    // the row's variants are kept from row to row and only the other cells are set.
    std::vector<datacore::PlainCell> plain(width);
    std::vector<Variant> row(width);
    size_t count = 0;
    for (auto r : rowsArray) {
        od::value rv = get(std::move(r));
        if (estimate)
            estimate->rowStarts();
        od::array cells;
        if (rv.get_array().get(cells) != simdjson::SUCCESS) {
            if (get(rv.type()) != od::json_type::array)
                bad("fila con un número de valores distinto del de campos");
            throw simdjson::simdjson_error(simdjson::TAPE_ERROR);
        }
        size_t at = 0;
        for (auto c : cells) {
            if (at >= width)
                bad("fila con un número de valores distinto del de campos");
            od::value cv = get(std::move(c));
            const od::json_type t = get(cv.type());
            const quint16 kind = kinds[at];
            // The common cells first; plainCell leaves the others' plain type varEmpty.
            if (plainCell(cv, t, kind, plain[at])) {
                ++at;
                continue;
            }
            if (t == od::json_type::null) {
                if (!get(cv.is_null()))
                    throw simdjson::simdjson_error(simdjson::N_ATOM_ERROR);
                plain[at].type = rtl::varNull;
            } else if (t == od::json_type::array) {
                row[at] = taggedCell(cv);
            } else if (t == od::json_type::object) {
                bad("celda mal formada");
            } else if (kind == rtl::varEmpty) {
                bad("celda sin tipo");
            } else {
                row[at] = scalarCell(cv, t, kind);
            }
            ++at;
        }
        if (at != width)
            bad("fila con un número de valores distinto del de campos");
        sink.rowPlain(row, plain);
        if (row.size() != width) // a sink took the vector itself
            row.assign(width, Variant());
        ++count;
        if (estimate)
            estimate->rowRead(sink);
    }
    return count;
}

// The server's message when the error is an object holding one as text.
void readError(od::value v, PacketReply& out)
{
    out.error = true;
    out.message = QStringLiteral("Error del servidor de aplicaciones");
    if (get(v.type()) != od::json_type::object) {
        ondemand::walk(v, 1);
        return;
    }
    bool found = false;
    for (auto member : get(v.get_object())) {
        const std::string_view key = get(member.unescaped_key());
        od::value m = get(member.value());
        if (key != "message") {
            ondemand::walk(m, 2);
            continue;
        }
        // A repeated member counts with its last value, as in a document.
        const JsonScalar s = ondemand::scalar(m, 2);
        found = s.kind == JsonScalar::Kind::String;
        if (found)
            out.message = text(s.text);
    }
    if (!found)
        out.message = QStringLiteral("Error del servidor de aplicaciones");
}

class Reader {
public:
    Reader(od::document& doc, std::string_view parsed, size_t sizeHint, datacore::PacketSink& sink,
           PacketReply& out)
        : doc_(doc), parsed_(parsed), sizeHint_(sizeHint), sink_(sink), out_(out)
    {
    }

    bool inPacket() const { return inPacket_; }

    // {"result": {"packet": ...}} or an error reply; other members are read through.
    void reply()
    {
        if (get(doc_.type()) != od::json_type::object)
            badReply();
        bool packetSeen = false;
        Names names;
        for (auto member : get(doc_.get_object())) {
            const std::string_view key = get(member.unescaped_key());
            if (!names.add(key))
                badReply();
            od::value v = get(member.value());
            if (key == "result")
                packetSeen = result(v) || packetSeen;
            else if (key == "error")
                error(v);
            else
                ondemand::walk(v, 1);
        }
        ondemand::requireEnd(doc_);
        if (!packetSeen && !out_.error)
            badReply();
    }

    // A packet on its own.
    void packetOnly()
    {
        if (get(doc_.type()) != od::json_type::object)
            bad("JSON mal formado");
        packet(get(doc_.get_object()));
        ondemand::requireEnd(doc_);
    }

private:
    // True when it held the packet.
    bool result(od::value v)
    {
        if (get(v.type()) != od::json_type::object)
            badReply();
        bool packetSeen = false;
        Names names;
        for (auto member : get(v.get_object())) {
            const std::string_view key = get(member.unescaped_key());
            if (!names.add(key))
                badReply();
            od::value m = get(member.value());
            if (key != "packet") {
                ondemand::walk(m, 2);
                continue;
            }
            if (get(m.type()) != od::json_type::object)
                bad("se esperaba un objeto");
            inPacket_ = true;
            packet(get(m.get_object()));
            inPacket_ = false;
            packetSeen = true;
        }
        return packetSeen;
    }

    void error(od::value v) { readError(v, out_); }

    void packet(od::object obj)
    {
        bool fieldsSeen = false;
        size_t hint = 0;
        Names names;
        for (auto member : obj) {
            const std::string_view key = get(member.unescaped_key());
            if (!names.add(key))
                bad("miembro repetido");
            od::value v = get(member.value());
            const od::json_type t = get(v.type());
            if (key == "fields") {
                if (t != od::json_type::array)
                    bad("faltan los campos");
                for (auto f : get(v.get_array())) {
                    quint16 kind = 0;
                    out_.packet.fields.push_back(field(get(std::move(f)), kind));
                    kinds_.push_back(kind);
                }
                fieldsSeen = true;
            } else if (key == "rows") {
                if (t != od::json_type::array)
                    bad("filas mal formadas");
                if (!fieldsSeen)
                    bad("faltan los campos");
                begin(hint);
                rows(v);
            } else if (key == "count" && t == od::json_type::number) {
                const JsonScalar s = ondemand::scalar(v, 4);
                if (s.kind == JsonScalar::Kind::Integer && s.integer >= 0)
                    hint = std::min<size_t>(size_t(s.integer), sizeHint_);
                else if (s.kind == JsonScalar::Kind::Unsigned)
                    hint = std::min<size_t>(s.uinteger, sizeHint_);
            } else {
                ondemand::walk(v, 4);
            }
        }
        if (!fieldsSeen)
            bad("faltan los campos");
        begin(hint);
    }

    void begin(size_t hint)
    {
        if (begun_)
            return;
        begun_ = true;
        sink_.begin(out_.packet.fields, hint);
    }

    void rows(od::value v)
    {
        RowEstimate estimate(doc_, parsed_);
        readRows(get(v.get_array()), kinds_, sink_, &estimate);
    }

    od::document& doc_;
    std::string_view parsed_;
    size_t sizeHint_;
    datacore::PacketSink& sink_;
    PacketReply& out_;
    std::vector<quint16> kinds_;
    bool begun_ = false;
    bool inPacket_ = false;
};

} // namespace

PacketReply readPacketText(std::string_view body, size_t spare, bool envelope,
                           datacore::PacketSink& sink)
{
    PacketReply out;
    bool inPacket = !envelope;
    try {
        od::parser parser;
        // Read in place when the text has the parser's padding after it, else from a copy.
        simdjson::padded_string copy;
        const simdjson::padded_string_view view = ondemand::paddedView(body, spare, copy);
        // The text the parser reads (the copy, if one was made): locations point into it.
        const std::string_view parsed(view.data(), view.length());
        od::document doc = get(parser.iterate(view));
        // Every row takes at least two characters: a count above that is not believed.
        Reader reader(doc, parsed, body.size() / 2, sink, out);
        try {
            if (envelope)
                reader.reply();
            else
                reader.packetOnly();
        } catch (const simdjson::simdjson_error&) {
            inPacket = inPacket || reader.inPacket();
            throw;
        }
    } catch (const simdjson::simdjson_error&) {
        if (!inPacket)
            badReply();
        bad("JSON mal formado");
    }
    return out;
}

} // namespace protocol::detail

namespace protocol {

namespace {

namespace od = simdjson::ondemand;
using detail::bad;
using detail::badReply;
using detail::get;

} // namespace

struct PacketLines::Impl {
    explicit Impl(datacore::PacketSink& s) : sink(s) {}

    // Room for more bytes, with the parser's padding after them (zeroed, past the text).
    void reserve(size_t more)
    {
        const size_t need = size + more + ReplyBody::kPadding;
        if (need <= capacity)
            return;
        const size_t grown = std::max(need, capacity * 2);
        std::unique_ptr<char[]> bigger(new char[grown]);
        if (size)
            std::memcpy(bigger.get(), data.get(), size);
        data = std::move(bigger);
        capacity = grown;
    }

    void line(const char* at, size_t n)
    {
        if (ended)
            bad("datos tras el final");
        try {
            // The bytes after the line (the next ones, or the zeroed padding) are the parser's.
            const simdjson::padded_string_view view(at, n, n + ReplyBody::kPadding);
            od::document doc = get(parser.iterate(view));
            const od::json_type t = get(doc.type());
            if (!headSeen) {
                if (t != od::json_type::object)
                    badReply();
                head(doc);
            } else if (t == od::json_type::array) {
                rows += detail::readRows(get(doc.get_array()), kinds, sink, nullptr);
                // The total is unknown until the end: room grows four times at once.
                if (rows >= expected) {
                    expected = rows * 4;
                    sink.expect(expected);
                }
            } else if (t == od::json_type::object) {
                last(doc);
            } else {
                bad("línea mal formada");
            }
            ondemand::requireEnd(doc);
        } catch (const simdjson::simdjson_error&) {
            if (!headSeen)
                badReply();
            bad("JSON mal formado");
        }
    }

    void head(od::document& doc)
    {
        detail::Names names;
        bool fieldsSeen = false;
        for (auto member : get(doc.get_object())) {
            const std::string_view key = get(member.unescaped_key());
            if (!names.add(key))
                badReply();
            od::value v = get(member.value());
            if (key != "fields") {
                ondemand::walk(v, 1);
                continue;
            }
            if (get(v.type()) != od::json_type::array)
                bad("faltan los campos");
            for (auto f : get(v.get_array())) {
                quint16 kind = 0;
                out.packet.fields.push_back(detail::field(get(std::move(f)), kind));
                kinds.push_back(kind);
            }
            fieldsSeen = true;
        }
        if (!fieldsSeen)
            bad("faltan los campos");
        headSeen = true;
        sink.begin(out.packet.fields, 0);
    }

    // {"count": n} after the rows, or {"error": {...}} instead of the rest.
    void last(od::document& doc)
    {
        detail::Names names;
        bool countSeen = false;
        for (auto member : get(doc.get_object())) {
            const std::string_view key = get(member.unescaped_key());
            if (!names.add(key))
                badReply();
            od::value v = get(member.value());
            if (key == "error") {
                detail::readError(v, out);
            } else if (key == "count") {
                const JsonScalar s = ondemand::scalar(v, 1);
                const bool whole = (s.kind == JsonScalar::Kind::Integer && s.integer >= 0 &&
                                    size_t(s.integer) == rows) ||
                                   (s.kind == JsonScalar::Kind::Unsigned && s.uinteger == rows);
                if (!whole)
                    bad("faltan filas");
                countSeen = true;
            } else {
                ondemand::walk(v, 1);
            }
        }
        if (!countSeen && !out.error)
            badReply();
        ended = true;
    }

    datacore::PacketSink& sink;
    od::parser parser;
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t size = 0;    // bytes kept
    size_t scanned = 0; // of them, known to hold no line end
    PacketReply out;
    std::vector<quint16> kinds;
    size_t rows = 0;
    size_t expected = 0; // the rows the sink was told of
    bool headSeen = false;
    bool ended = false;
};

PacketLines::PacketLines(datacore::PacketSink& sink) : d_(std::make_unique<Impl>(sink)) {}

PacketLines::~PacketLines() = default;

void PacketLines::put(std::string_view bytes)
{
    Impl& d = *d_;
    d.reserve(bytes.size());
    std::memcpy(d.data.get() + d.size, bytes.data(), bytes.size());
    d.size += bytes.size();
    std::memset(d.data.get() + d.size, 0, ReplyBody::kPadding);
}

void PacketLines::take()
{
    Impl& d = *d_;
    char* const base = d.data.get();
    size_t start = 0;
    while (d.scanned < d.size) {
        const void* nl = std::memchr(base + d.scanned, '\n', d.size - d.scanned);
        if (!nl) {
            d.scanned = d.size;
            break;
        }
        const size_t end = size_t(static_cast<const char*>(nl) - base);
        d.line(base + start, end - start);
        start = end + 1;
        d.scanned = start;
    }
    if (start == 0)
        return;
    // What follows the last whole line moves to the front.
    const size_t rest = d.size - start;
    if (rest)
        std::memmove(base, base + start, rest);
    d.size = rest;
    d.scanned -= start;
    std::memset(base + d.size, 0, ReplyBody::kPadding);
}

PacketReply PacketLines::finish()
{
    Impl& d = *d_;
    take();
    if (d.size != 0 || !d.ended)
        badReply();
    return std::move(d.out);
}

} // namespace protocol
