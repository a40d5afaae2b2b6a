/*
 * Reads simdjson On-Demand values into variants and scalars in one forward pass. readVariants()
 * gives the arguments to readVariant(), which calls itself for the items of a nested array and
 * takes plain values through scalar(); parts with no use go to walk(), so that they are still read
 * and checked. walk() and scalar() hand values to each other, containers to the first and leaves
 * to the second. Malformed JSON leaves as simdjson_error, while valid JSON that is no variant
 * comes back as false with a message. requireEnd() belongs after the value has been consumed.
 */
#include "protocol/json_ondemand.h"

#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "rtl/errors.h"

namespace protocol::ondemand {

using rtl::Variant;

namespace {

QString badVariant(const QString& what)
{
    return QStringLiteral("Valor variante no válido: ") + what;
}

// A raw token may carry the blanks that follow it: the 12 in `[12 , 3]` can come as `12 `. They
// must go before the text is measured or parsed to its end.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A number as a document parser reads it. simdjson refuses integers past 64 bits, which a
// document parser reads as floats: their digits are read here instead.
JsonScalar numberOf(od::value v)
{
    JsonScalar s;
    od::number n;
    if (v.get_number().get(n) != simdjson::SUCCESS) {
        const std::string_view text = trimmed(v.raw_json_token());
        // Tells an integer too long for 64 bits from text that is no number, since both fail
        // above. 18446744073709551616 is digits to its end and becomes a float; 01, a lone minus
        // and 1.5x end the scan and raise.
        size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
        bool digits = i < text.size() && text[i] != '0';
        for (; i < text.size() && digits; ++i)
            digits = text[i] >= '0' && text[i] <= '9';
        if (!digits)
            throw simdjson::simdjson_error(simdjson::NUMBER_ERROR);
        s.kind = JsonScalar::Kind::Float;
        s.number = exactDouble(text);
        return s;
    }
    // simdjson reports unsigned only from 2^63 up, so 5 comes out as Integer and
    // 9223372036854775808 as Unsigned.
    if (n.is_uint64()) {
        s.kind = JsonScalar::Kind::Unsigned;
        s.uinteger = n.get_uint64();
    } else if (n.is_int64()) {
        s.kind = JsonScalar::Kind::Integer;
        s.integer = n.get_int64();
    } else {
        s.kind = JsonScalar::Kind::Float;
        s.number = floatOf(v, n.get_double());
    }
    return s;
}

bool isTextType(quint16 type)
{
    return type == rtl::varUString || type == rtl::varOleStr || type == rtl::varString;
}

// A type that is neither of the first two becomes an ANSI string, so isTextType() must have
// accepted it before.
Variant textVariant(quint16 type, std::string_view s)
{
    const QString text = QString::fromUtf8(s.data(), qsizetype(s.size()));
    return type == rtl::varUString  ? Variant(text)
           : type == rtl::varOleStr ? Variant::fromOleStr(text)
                                    : Variant::fromAnsiString(text);
}

} // namespace

double exactDouble(std::string_view text)
{
    double d = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Too small for a double reads as zero, as a document parser has it; too large is no
        // number.
        const size_t e = text.find_first_of("eE");
        // from_chars gives the same code for both directions, so the text decides: 1e-400 has a
        // minus after the e and reads as zero, 1e400 has none and raises.
        const bool tiny = e != std::string_view::npos
                              ? e + 1 < text.size() && text[e + 1] == '-'
                              : text.substr(text[0] == '-' ? 1 : 0, 2) == "0.";
        if (!tiny)
            throw simdjson::simdjson_error(simdjson::NUMBER_ERROR);
        // The sign survives: -1e-400 gives -0.0. Reading text[0] needs no length test here,
        // because an empty text is an invalid_argument, not a range error.
        return text[0] == '-' ? -0.0 : 0.0;
    }
    // A number followed by other characters stops from_chars before end and is refused, not cut
    // short.
    if (r.ec != std::errc() || r.ptr != end)
        throw simdjson::simdjson_error(simdjson::NUMBER_ERROR);
    return d;
}

double floatOf(od::value& v, double read)
{
    const std::string_view text = trimmed(v.raw_json_token());
    // The length counts sign, point and exponent too, so a text of 19 characters cannot hold more
    // than 19 digits; some shorter numbers take the slower path without harm.
    return text.size() > kExactDigits ? exactDouble(text) : read;
}

JsonScalar scalar(od::value v, int depth)
{
    JsonScalar s;
    switch (v.type()) {
    case od::json_type::string:
        s.kind = JsonScalar::Kind::String;
        s.text = v.get_string();
        return s;
    case od::json_type::number:
        return numberOf(v);
    case od::json_type::boolean:
        s.kind = JsonScalar::Kind::Boolean;
        s.boolean = v.get_bool();
        return s;
    case od::json_type::null:
        // type() goes by the first character alone; is_null() is what checks the whole word.
        if (!bool(v.is_null()))
            throw simdjson::simdjson_error(simdjson::N_ATOM_ERROR);
        return s;
    case od::json_type::array:
        // The depth is passed on unchanged, since walk() itself adds the level for what is inside.
        walk(v, depth);
        s.kind = JsonScalar::Kind::Array;
        return s;
    case od::json_type::object:
        walk(v, depth);
        s.kind = JsonScalar::Kind::Object;
        return s;
    }
    throw simdjson::simdjson_error(simdjson::TAPE_ERROR);
}

void walk(od::value v, int depth)
{
    // Deeper than any message needs: left unread, the parser skips it by counting brackets,
    // without building or recursing.
    if (depth > kMaxJsonDepth)
        return;
    switch (v.type()) {
    case od::json_type::array:
        for (auto item : v.get_array())
            walk(item.value(), depth + 1);
        return;
    case od::json_type::object:
        // The key is unescaped and dropped: doing so is what checks its escapes.
        for (auto field : v.get_object()) {
            (void)std::string_view(field.unescaped_key());
            walk(field.value(), depth + 1);
        }
        return;
    // Only leaves get here, and scalar() does not call walk() for them, so the two cannot loop on
    // one value.
    default:
        (void)scalar(v, depth);
    }
}

// Goes over the elements once, telling them apart by position, and gives its verdict only after
// the loop. A wrong variant is thus still read to its end, and malformed JSON further on raises
// instead of hiding behind the refusal.
bool readVariant(od::value v, int level, int depth, Variant& out, QString& err)
{
    if (level > kMaxVariantDepth) {
        err = badVariant(QStringLiteral("arreglos anidados demasiado profundos"));
        return false; // left unread: the parser skips it without building anything
    }
    if (v.type() != od::json_type::array) {
        walk(v, depth);
        err = badVariant(QStringLiteral("se esperaba [tipo, valor]"));
        return false;
    }
    size_t count = 0;
    bool tagIsString = false;
    std::string_view tag; // in the parser's string buffer, which lives as long as the document
    bool isArray = false;
    quint16 type = rtl::varEmpty;
    // Stays false for a tag that is unknown or no string; the later elements are then only walked.
    bool knownTag = false;
    JsonScalar second;
    bool itemsAreArray = false;
    // Holds just the items that were read well, while itemCount counts the failed ones too, so the
    // range check below sees the full length.
    std::vector<Variant> items;
    QString itemError;
    size_t itemCount = 0;
    Variant direct; // a text value read straight into its variant
    bool haveDirect = false;
    for (auto element : v.get_array()) {
        od::value e = element.value();
        if (count == 0) {
            if (e.type() == od::json_type::string) {
                tag = e.get_string();
                tagIsString = true;
                isArray = tag == "array";
                knownTag = isArray || variantTypeFromTag(tag, type);
            } else {
                walk(e, depth + 1);
            }
        } else if (count == 1 && knownTag) {
            // Text skips the JsonScalar step. A text type with a value that is no string still
            // takes the other branch, where the conversion judges it.
            if (!isArray && isTextType(type) && e.type() == od::json_type::string) {
                direct = textVariant(type, e.get_string());
                haveDirect = true;
            } else {
                second = scalar(e, depth + 1);
            }
        } else if (count == 2 && isArray && e.type() == od::json_type::array) {
            itemsAreArray = true;
            for (auto item : e.get_array()) {
                ++itemCount;
                Variant x;
                QString failure;
                // One variant level costs two JSON levels, the variant's own array and its list of
                // items: a variant at depth 1 has its list at 2 and its items at 3.
                if (readVariant(item.value(), level + 1, depth + 2, x, failure))
                    items.push_back(std::move(x));
                else if (itemError.isEmpty())
                    itemError = failure;
            }
        } else {
            walk(e, depth + 1);
        }
        ++count;
    }
    // The order of the tests from here on decides which message wins when several things are
    // wrong; for arrays it is shape, low bound, range, then the first bad item.
    if (count == 0 || !tagIsString) {
        err = badVariant(QStringLiteral("se esperaba [tipo, valor]"));
        return false;
    }
    // An rtl::Exception from the conversions turns into a refusal carrying its message.
    try {
        if (isArray) {
            if (count != 3 || !itemsAreArray) {
                err = badVariant(QStringLiteral("arreglo mal formado"));
                return false;
            }
            // The sum below is done in 64 bits so that it cannot wrap: low bound 2147483647 passes
            // with one item, and with two gives 2147483648 and is refused.
            const int lo = variantFromScalar(rtl::varInteger, second).toInt();
            // The last index, low bound + count - 1, must be an int too.
            if (qint64(lo) + qint64(itemCount) - 1 > qint64(std::numeric_limits<int>::max())) {
                err = badVariant(QStringLiteral("arreglo fuera de rango"));
                return false;
            }
            if (!itemError.isEmpty()) {
                err = itemError;
                return false;
            }
            out = Variant::array(items, lo);
            return true;
        }
        if (!knownTag) {
            err = badVariant(QStringLiteral("tipo desconocido ") +
                             QString::fromUtf8(tag.data(), qsizetype(tag.size())));
            return false;
        }
        // No value is needed here, so the count is not looked at: the tag may stand alone, and a
        // second element is read but ignored.
        if (type == rtl::varEmpty || type == rtl::varNull) {
            out = type == rtl::varNull ? Variant::null() : Variant();
            return true;
        }
        if (count != 2) {
            err = badVariant(QStringLiteral("se esperaba [tipo, valor]"));
            return false;
        }
        out = haveDirect ? std::move(direct) : variantFromScalar(type, second);
        return true;
    } catch (const rtl::Exception& e) {
        err = e.message();
        return false;
    }
}

// After a failure the loop goes on, to check the remaining arguments, and err keeps the first
// message. out then lacks the failed ones, so its positions no longer match the call's; use it
// only when the result is true.
bool readVariants(od::value v, int depth, rtl::VariantList& out, QString& err)
{
    out.clear();
    if (v.type() != od::json_type::array) {
        walk(v, depth);
        err = badVariant(QStringLiteral("lista de argumentos esperada"));
        return false;
    }
    out.reserve(8); // a call's arguments are a few
    bool ok = true;
    for (auto item : v.get_array()) {
        Variant x;
        QString failure;
        if (readVariant(item.value(), 1, depth + 1, x, failure)) {
            out.push_back(std::move(x));
        } else if (ok) {
            ok = false;
            err = failure;
        }
    }
    return ok;
}

void readThrough(od::document& doc, int depth)
{
    switch (doc.type()) {
    case od::json_type::array:
    case od::json_type::object:
        walk(doc.get_value(), depth);
        return;
    case od::json_type::string:
        (void)std::string_view(doc.get_string());
        return;
    case od::json_type::number:
        // Integers past 64 bits are read as floats, as a document parser reads them.
        if (doc.get_number().error())
            (void)double(doc.get_double());
        return;
    case od::json_type::boolean:
        (void)bool(doc.get_bool());
        return;
    case od::json_type::null:
        if (!bool(doc.is_null()))
            throw simdjson::simdjson_error(simdjson::N_ATOM_ERROR);
        return;
    }
    throw simdjson::simdjson_error(simdjson::TAPE_ERROR);
}

void requireEnd(od::document& doc)
{
    const char* rest = nullptr;
    // current_location() gives an error once the document is used up, so success means something
    // is left, like the x in `[1] x`. A value not yet consumed would count as left over too.
    if (doc.current_location().get(rest) == simdjson::SUCCESS)
        throw simdjson::simdjson_error(simdjson::TRAILING_CONTENT);
}

} // namespace protocol::ondemand
