#pragma once

#include <cstddef>
#include <string_view>

#include <QString>

#include <simdjson.h>

#include "protocol/variant_json.h"
#include "rtl/variant.h"

// The protocol's JSON reader, shared by the server's requests and the client's replies:
// simdjson On-Demand, no document built. Every value a message holds is read through and
// checked as a document parser would check it (strings unescaped, numbers and atoms read),
// also where the message does not need it, so that text that is not JSON is never taken.
// Malformed text raises simdjson::simdjson_error.
namespace protocol::ondemand {

namespace od = simdjson::ondemand;

// The text to parse: in place when `spare` bytes past its end may be read as the parser's
// padding, else from `copy`, which then holds it.
inline simdjson::padded_string_view paddedView(std::string_view body, size_t spare,
                                               simdjson::padded_string& copy)
{
    if (spare >= simdjson::SIMDJSON_PADDING)
        return simdjson::padded_string_view(body.data(), body.size(), body.size() + spare);
    copy = simdjson::padded_string(body);
    return copy;
}

// Every object and array level of a message: a variant array takes two (itself and its items)
// and a message a few above its values, so the variant bound is what the protocol allows.
inline constexpr int kMaxJsonDepth = 2 * kMaxVariantDepth + 8;

// Reads v through; depth: the levels above it. Deeper than kMaxJsonDepth a value is left
// unread: the parser skips it by its brackets (checking them and the UTF-8 only).
void walk(od::value v, int depth);
// A scalar as read (numbers as a document parser reads them: integers past 64 bits as
// floats); an array or object is read through and stands as one of its kind.
JsonScalar scalar(od::value v, int depth);
// v read as a variant ([tag, value], ["array", low, [items]]) with the checks and messages of
// variantFromJson: false, with the first failure in err, when it is not one. level: the
// variant's own nesting (1 at the top). The value is consumed either way, but for one nested
// past kMaxVariantDepth: that one is refused unread (the parser skips it by its brackets).
bool readVariant(od::value v, int level, int depth, rtl::Variant& out, QString& err);
// An array of variants likewise; a value that is not an array fails with variantListFromJson's
// message.
bool readVariants(od::value v, int depth, rtl::VariantList& out, QString& err);

// A whole document read through as walk() does, a scalar one too (which has no value of its
// own to walk).
void readThrough(od::document& doc, int depth);
// simdjson (3.0.1) reads a float of more than 19 significant digits wrongly: as 0 with
// get_number(), far off for some with get_double(). A number whose text is longer than this is
// read from the text instead (what the protocol's own writer writes is never that long).
inline constexpr size_t kExactDigits = 19;
// The float of a number's text (valid JSON), correctly rounded; too small reads as zero, too
// large raises.
double exactDouble(std::string_view text);
// The float of the number v, given what simdjson read for it: that, unless the text is long.
double floatOf(od::value& v, double read);

// Nothing but blanks may follow the document's value.
void requireEnd(od::document& doc);

} // namespace protocol::ondemand
