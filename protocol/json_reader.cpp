/*
 * Reads JSON text through one cursor, pos_, which moves forward except where string() goes over an
 * escaped string again. The begin and next methods let the caller step through objects and arrays
 * and share depth_, which bounds their nesting; between them the caller must consume exactly one
 * value, after key() in an object. skipValue() passes over a whole value by itself with a stack of
 * its own. Text that breaks the grammar ends in fail(), which throws and leaves the cursor where
 * it was.
 */
#include "protocol/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "protocol/utf8.h"

namespace protocol {

namespace {

// The 257th object or array open at once through beginObject() and beginArray() is refused;
// skipValue() does not count here.
constexpr int kMaxDepth = 256;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// White space before c is passed over too, as consume() does it.
void JsonReader::expect(char c)
{
    if (!consume(c))
        fail();
}

// With a null out it only checks the body and finds its end. escaped is set but not cleared, so
// the caller must start it as false. On return pos_ is just past the closing quote.
void JsonReader::stringBody(std::string* out, bool& escaped)
{
    const size_t n = text_.size();
    while (pos_ < n) {
        // A run of characters that go as they are.
        const size_t start = pos_;
        while (pos_ < n) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            // Control characters must be escaped in JSON, and bytes from 0x80 up need the UTF-8
            // check, so both end the run.
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                break;
            ++pos_;
        }
        if (out)
            out->append(text_.data() + start, pos_ - start);
        if (pos_ >= n)
            break;
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return;
        }
        if (c < 0x20)
            fail();
        if (c >= 0x80) {
            const size_t len = utf8Sequence(text_, pos_);
            if (len == 0)
                fail();
            if (out)
                out->append(text_.data() + pos_, len);
            pos_ += len;
            continue;
        }
        escaped = true;
        if (++pos_ >= n)
            fail();
        const char e = text_[pos_++];
        char plain = 0;
        switch (e) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            break;
        default:
            fail();
        }
        if (plain) {
            if (out)
                out->push_back(plain);
            continue;
        }
        // The length is tested before the digits are read, so text cut off inside an escape fails
        // without reading past the end.
        const auto hex4 = [this, n] {
            if (pos_ + 4 > n)
                fail();
            char32_t v = 0;
            for (int k = 0; k < 4; ++k) {
                const int d = hexDigit(text_[pos_++]);
                if (d < 0)
                    fail();
                v = (v << 4) | char32_t(d);
            }
            return v;
        };
        char32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            fail(); // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 2 > n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                fail();
            pos_ += 2;
            const char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF)
                fail();
            // Each half gives ten bits: D83D and DE00 make 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out)
            appendCodePoint(*out, cp);
    }
    fail(); // no closing quote
}

// The first pass checks the string and learns whether it has escapes; only then does a second one
// build it in scratch. The result lives as long as the text or, with escapes, until scratch is
// changed, so two strings needed together want two scratches.
std::string_view JsonReader::string(std::string& scratch)
{
    expect('"');
    const size_t start = pos_;
    bool escaped = false;
    stringBody(nullptr, escaped);
    // pos_ is already past the closing quote, hence the 1: for `"ab"` at offset 0, start is 1 and
    // pos_ is 4, which leaves 2 characters.
    if (!escaped)
        return text_.substr(start, pos_ - 1 - start);
    scratch.clear();
    pos_ = start;
    stringBody(&scratch, escaped);
    return scratch;
}

// Does not skip white space, so the cursor must stand on the number already.
std::string_view JsonReader::scanNumber(bool& integral)
{
    const size_t start = pos_;
    const size_t n = text_.size();
    if (pos_ < n && text_[pos_] == '-')
        ++pos_;
    if (pos_ >= n || !isDigit(text_[pos_]))
        fail();
    // A leading zero ends the integer part: of 012 only the 0 is taken, and the 12 left over
    // matches no comma or closing bracket.
    if (text_[pos_] == '0')
        ++pos_;
    else
        while (pos_ < n && isDigit(text_[pos_]))
            ++pos_;
    integral = true;
    if (pos_ < n && text_[pos_] == '.') {
        integral = false;
        if (++pos_ >= n || !isDigit(text_[pos_]))
            fail();
        while (pos_ < n && isDigit(text_[pos_]))
            ++pos_;
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integral = false;
        if (++pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-'))
            ++pos_;
        if (pos_ >= n || !isDigit(text_[pos_]))
            fail();
        while (pos_ < n && isDigit(text_[pos_]))
            ++pos_;
    }
    return text_.substr(start, pos_ - start);
}

nlohmann::json JsonReader::number()
{
    bool integral = true;
    const std::string_view t = scanNumber(integral);
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (integral) {
        // As the document parser: negative integers signed, others unsigned, too big ones
        // floating.
        if (*first == '-') {
            std::int64_t v = 0;
            const auto r = std::from_chars(first, last, v);
            if (r.ec == std::errc() && r.ptr == last)
                return nlohmann::json(v);
        } else {
            std::uint64_t v = 0;
            const auto r = std::from_chars(first, last, v);
            if (r.ec == std::errc() && r.ptr == last)
                return nlohmann::json(v);
        }
    }
    // Integers that did not fit come here as well: 18446744073709551615 is still unsigned, one
    // more becomes a float. 1e400 fits no double and fails.
    double v = 0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v))
        fail();
    return nlohmann::json(v);
}

// peek() puts the cursor on the token itself, which number() and literal() rely on. An object or
// array fails here.
nlohmann::json JsonReader::scalar()
{
    const char c = peek();
    if (c == '"') {
        std::string scratch;
        const std::string_view s = string(scratch);
        return nlohmann::json(std::string(s));
    }
    if (c == '-' || isDigit(c))
        return number();
    switch (c) {
    case 't':
        literal("true");
        return nlohmann::json(true);
    case 'f':
        literal("false");
        return nlohmann::json(false);
    case 'n':
        literal("null");
        return nlohmann::json();
    default:
        fail();
    }
}

// Compares only as many characters as the word has; what follows it is left for the next read to
// refuse. Text that ends early compares unequal and fails.
void JsonReader::literal(const char* word)
{
    const size_t len = std::strlen(word);
    if (text_.compare(pos_, len, word) != 0)
        fail();
    pos_ += len;
}

void JsonReader::memberName()
{
    if (peek() != '"')
        fail();
    ++pos_;
    bool escaped = false;
    stringBody(nullptr, escaped);
    expect(':');
}

std::string_view JsonReader::skipValue()
{
    // Without recursion: any depth is skipped.
    const size_t start = (skipSpace(), pos_);
    // The closing brackets still owed, innermost last: inside `{"a":[1` it holds `}]`. It takes
    // the place of the call stack, and depth_ is not touched.
    std::string closers;
    bool escaped = false;
    for (;;) {
        const char c = peek();
        if (c == '{' || c == '[') {
            ++pos_;
            const char close = c == '{' ? '}' : ']';
            if (!consume(close)) {
                closers.push_back(close);
                if (close == '}')
                    memberName();
                // Goes round for the first value inside. An empty container was closed by
                // consume() and counts as a finished value below.
                continue;
            }
        } else if (c == '"') {
            ++pos_;
            stringBody(nullptr, escaped);
        } else if (c == '-' || isDigit(c)) {
            number(); // converted too: a number too big for a double is malformed
        } else if (c == 't') {
            literal("true");
        } else if (c == 'f') {
            literal("false");
        } else if (c == 'n') {
            literal("null");
        } else {
            fail();
        }
        // After a value: the next item, or the ends of the containers it closes.
        for (;;) {
            // Tested before white space is skipped, so the returned text ends right at the value.
            if (closers.empty())
                return text_.substr(start, pos_ - start);
            if (consume(',')) {
                if (closers.back() == '}')
                    memberName();
                // A value must follow the comma: in `[1,]` the outer loop meets the bracket and
                // fails.
                break;
            }
            // Only the innermost bracket may close, so `[1}` fails.
            expect(closers.back());
            closers.pop_back();
        }
    }
}

// True means a member follows. An empty object is closed at once and gives its level back, so
// nextMember() must not be called after false.
bool JsonReader::beginObject()
{
    expect('{');
    if (++depth_ > kMaxDepth)
        fail();
    if (consume('}')) {
        --depth_;
        return false;
    }
    return true;
}

std::string_view JsonReader::key(std::string& scratch)
{
    if (peek() != '"')
        fail();
    const std::string_view k = string(scratch);
    expect(':');
    return k;
}

// The comma alone gives true; in `{"a":1,}` it is key() that then refuses the brace. The level is
// given back only at the closing brace, so leaving the loop early keeps it counted unless a Mark
// is restored.
bool JsonReader::nextMember()
{
    if (consume(','))
        return true;
    expect('}');
    --depth_;
    return false;
}

// Counts in the same depth_ as objects, so mixed nesting shares one limit.
bool JsonReader::beginArray()
{
    expect('[');
    if (++depth_ > kMaxDepth)
        fail();
    if (consume(']')) {
        --depth_;
        return false;
    }
    return true;
}

bool JsonReader::nextItem()
{
    if (consume(','))
        return true;
    expect(']');
    --depth_;
    return false;
}

} // namespace protocol
