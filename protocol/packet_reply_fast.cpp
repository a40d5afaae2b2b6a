// The common case of a provider reply read with simdjson: a result packet whose cells are
// plain values of their column's kind. Anything else (an error reply, a tagged cell is fine,
// but members out of order, unknown kinds, a malformed text) is left to the full reader, which
// gives the same result and the same errors; see readPacketReply.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <simdjson.h>

#include <nlohmann/json.hpp>

#include "protocol/datapacket_json.h"
#include "protocol/packet_reply_fast.h"
#include "protocol/variant_json.h"

namespace protocol::detail {

namespace {

namespace od = simdjson::ondemand;
using rtl::Variant;

struct NotCommon {}; // the full reader takes over

// The member names of one object: a name given twice is left to the full reader.
class Names {
public:
    void add(std::string_view name)
    {
        for (const std::string& s : seen_)
            if (s == name)
                throw NotCommon{};
        seen_.emplace_back(name);
    }

private:
    std::vector<std::string> seen_;
};

template <typename T>
T get(simdjson::simdjson_result<T> r)
{
    T v{};
    if (std::move(r).get(v) != simdjson::SUCCESS)
        throw NotCommon{};
    return v;
}

// The value as the full reader's document holds it (non-negative integers unsigned, as there).
nlohmann::json toDocument(od::value v)
{
    switch (get(v.type())) {
    case od::json_type::null:
        return nullptr;
    case od::json_type::boolean:
        return get(v.get_bool());
    case od::json_type::number:
        switch (get(v.get_number_type())) {
        case od::number_type::signed_integer: {
            const int64_t n = get(v.get_int64());
            return n >= 0 ? nlohmann::json(uint64_t(n)) : nlohmann::json(n);
        }
        case od::number_type::unsigned_integer:
            return get(v.get_uint64());
        default:
            return get(v.get_double());
        }
    case od::json_type::string:
        return std::string(get(v.get_string()));
    case od::json_type::array: {
        nlohmann::json a = nlohmann::json::array();
        for (auto e : get(v.get_array()))
            a.push_back(toDocument(get(std::move(e))));
        return a;
    }
    case od::json_type::object: {
        nlohmann::json o = nlohmann::json::object();
        for (auto m : get(v.get_object()))
            o[std::string(get(m.unescaped_key()))] = toDocument(get(m.value()));
        return o;
    }
    }
    throw NotCommon{};
}

QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A cell through the full reader's conversion: a tagged variant, or a scalar of another form.
Variant generic(od::value& v, quint16 kind, od::json_type t)
{
    const nlohmann::json doc = toDocument(v);
    if (t == od::json_type::array || t == od::json_type::object)
        return variantFromJson(doc);
    return variantFromScalar(kind, doc);
}

Variant cell(od::value& v, quint16 kind)
{
    const od::json_type t = get(v.type());
    if (t == od::json_type::null)
        return Variant::null();
    if (t == od::json_type::number) {
        const od::number_type nt = get(v.get_number_type());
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
                return Variant(get(v.get_double()));
            break;
        case rtl::varDate:
            if (plain)
                return Variant::fromDate(get(v.get_double()));
            break;
        default:
            break;
        }
    } else if (t == od::json_type::string && (kind == rtl::varUString)) {
        return Variant(text(get(v.get_string())));
    } else if (t == od::json_type::boolean && kind == rtl::varBoolean) {
        return Variant(get(v.get_bool()));
    }
    return generic(v, kind, t);
}

// The cell in its plain form when it is one cell() would make a plain variant of its column's
// kind; false (type varEmpty) for the rest, which cell() reads.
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
    // The number read once, for its form and its value both.
    const od::number num = get(v.get_number());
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
        break;
    default:
        return false;
    }
    out.type = kind;
    return true;
}

datacore::DataPacketField field(od::object obj, quint16& kind)
{
    datacore::DataPacketField f;
    bool typeSeen = false;
    kind = rtl::varEmpty;
    Names names;
    for (auto member : obj) {
        const std::string_view key = get(member.unescaped_key());
        names.add(key);
        od::value v = get(member.value());
        if (key == "name") {
            f.name = text(get(v.get_string()));
            if (f.name.isNull())
                f.name = QLatin1String("");
        } else if (key == "type") {
            const std::string tag(get(v.get_string()));
            f.type = fieldTypeFromTag(tag);
            if (f.type == ftUnknown && tag != "ftUnknown")
                throw NotCommon{};
            typeSeen = true;
        } else if (key == "kind") {
            quint16 k = 0;
            if (!variantTypeFromTag(get(v.get_string()), k))
                throw NotCommon{};
            kind = k;
        } else if (key == "size") {
            const qint64 n = get(v.get_int64());
            if (n < 0 || n > std::numeric_limits<int>::max())
                throw NotCommon{};
            f.size = int(n);
        } else if (key == "required") {
            f.required = get(v.get_bool());
        } else if (key == "readOnly") {
            f.readOnly = get(v.get_bool());
        } else {
            throw NotCommon{};
        }
    }
    if (f.name.isNull() || !typeSeen)
        throw NotCommon{};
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

void packet(od::document& doc, std::string_view body, od::object obj, datacore::PacketSink& sink,
            size_t sizeHint, PacketReply& out, bool& rowsGiven)
{
    std::vector<quint16> kinds;
    bool fieldsSeen = false, rowsSeen = false;
    size_t hint = 0;
    std::vector<Variant> row;
    Names names;
    for (auto member : obj) {
        const std::string_view key = get(member.unescaped_key());
        names.add(key);
        od::value v = get(member.value());
        if (key == "fields") {
            if (fieldsSeen)
                throw NotCommon{};
            fieldsSeen = true;
            for (auto f : get(v.get_array())) {
                quint16 kind = 0;
                out.packet.fields.push_back(field(get(f.get_object()), kind));
                kinds.push_back(kind);
            }
        } else if (key == "count") {
            if (get(v.type()) == od::json_type::number &&
                get(v.get_number_type()) == od::number_type::unsigned_integer)
                hint = std::min<size_t>(get(v.get_uint64()), sizeHint);
            else if (get(v.type()) == od::json_type::number &&
                     get(v.get_number_type()) == od::number_type::signed_integer &&
                     get(v.get_int64()) >= 0)
                hint = std::min<size_t>(size_t(get(v.get_int64())), sizeHint);
        } else if (key == "rows") {
            if (!fieldsSeen || rowsSeen)
                throw NotCommon{};
            rowsSeen = true;
            sink.begin(out.packet.fields, hint);
            // Common cells go to the sink in their plain form, without a variant each; the
            // row's variants are kept from row to row and only the other cells are set.
            std::vector<datacore::PlainCell> plain(kinds.size());
            row.resize(kinds.size());
            RowEstimate estimate(doc, body);
            for (auto r : get(v.get_array())) {
                estimate.rowStarts();
                size_t at = 0;
                for (auto c : get(r.get_array())) {
                    if (at >= kinds.size())
                        throw NotCommon{};
                    od::value cv = get(std::move(c));
                    const od::json_type t = get(cv.type());
                    if (kinds[at] == rtl::varEmpty && t != od::json_type::null &&
                        t != od::json_type::array)
                        throw NotCommon{};
                    if (!plainCell(cv, t, kinds[at], plain[at]))
                        row[at] = cell(cv, kinds[at]);
                    ++at;
                }
                if (at != kinds.size())
                    throw NotCommon{};
                rowsGiven = true;
                sink.rowPlain(row, plain);
                estimate.rowRead(sink);
            }
        }
    }
    if (!fieldsSeen)
        throw NotCommon{};
    if (!rowsSeen)
        sink.begin(out.packet.fields, hint);
}

} // namespace

bool readCommonPacketReply(std::string_view body, size_t spare, datacore::PacketSink& sink,
                           PacketReply& out, bool& rowsGiven)
{
    rowsGiven = false;
    try {
        od::parser parser;
        // Read in place when the text has the parser's padding after it, else from a copy.
        simdjson::padded_string copy;
        simdjson::padded_string_view view;
        if (spare >= simdjson::SIMDJSON_PADDING) {
            view = simdjson::padded_string_view(body.data(), body.size(), body.size() + spare);
        } else {
            copy = simdjson::padded_string(body);
            view = copy;
        }
        // The text the parser reads (the copy, if one was made): locations point into it.
        const std::string_view parsed(view.data(), view.length());
        od::document doc = get(parser.iterate(view));
        bool packetSeen = false;
        Names names;
        for (auto member : get(doc.get_object())) {
            const std::string_view key = get(member.unescaped_key());
            names.add(key);
            if (key == "error")
                throw NotCommon{};
            if (key != "result")
                continue;
            Names resultNames;
            for (auto r : get(get(member.value()).get_object())) {
                const std::string_view rkey = get(r.unescaped_key());
                resultNames.add(rkey);
                if (rkey != "packet")
                    continue;
                if (packetSeen)
                    throw NotCommon{};
                packetSeen = true;
                packet(doc, parsed, get(get(r.value()).get_object()), sink, body.size() / 2, out,
                       rowsGiven);
            }
        }
        if (!packetSeen)
            throw NotCommon{};
        return true;
    } catch (const NotCommon&) {
        return false;
    } catch (const simdjson::simdjson_error&) {
        return false;
    }
}

} // namespace protocol::detail
