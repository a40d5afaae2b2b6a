/*
 * Appends JSON text piece by piece to one output string, each method returning the writer so that
 * calls can be chained. Numbers are formatted in a small stack buffer and then appended. Both
 * string methods produce valid UTF-8 whatever they are given: bad input becomes U+FFFD instead of
 * failing. The methods here add no commas or brackets, so a value must follow its key directly and
 * separators are up to the caller.
 */
#include "appserver/protocol/json_writer.h"

#include <charconv>
#include <cmath>

namespace protocol {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Encodes without checking: callers must not pass surrogates or values above U+10FFFF. For example
// U+20AC takes the three-byte branch and gives E2 82 AC.
void appendCodePoint(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// Escapes an ASCII character when JSON needs it; false when it goes as it is.
bool escapeAscii(std::string& out, char c)
{
    switch (c) {
    case '"': out.append("\\\""); return true;
    case '\\': out.append("\\\\"); return true;
    case '\n': out.append("\\n"); return true;
    case '\r': out.append("\\r"); return true;
    case '\t': out.append("\\t"); return true;
    case '\b': out.append("\\b"); return true;
    case '\f': out.append("\\f"); return true;
    default:
        break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        const char esc[] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
        return true;
    }
    return false;
}

// Length of the valid UTF-8 sequence starting at s[i] (2..4), 0 when it is not valid.
size_t utf8Sequence(std::string_view s, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    // Tests the bound before reading, so a sequence cut off at the end of the text counts as
    // invalid. The b(1) range checks below rely on cont(1) having passed.
    const auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    // Starts at C2 because C0 and C1 could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F))
            return 0;  // overlong, or a surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        // Keeps four-byte forms within U+10000 (F0 90 80 80) to U+10FFFF (F4 8F BF BF).
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

} // namespace

JsonWriter& JsonWriter::integer(qint64 value)
{
    // Enough for any 64-bit value: the longest takes 20 characters, sign included. to_chars adds
    // no terminator, so the end comes from r.ptr.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, r.ptr);
    return *this;
}

JsonWriter& JsonWriter::uinteger(quint64 value)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, r.ptr);
    return *this;
}

JsonWriter& JsonWriter::number(double value)
{
    // JSON has no literal for these values, so they go out as quoted strings and a reader must
    // expect a string where a number would stand.
    if (std::isnan(value))
        return raw("\"NaN\"");
    if (std::isinf(value))
        return raw(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    char buf[32];
    // Writes the shortest text that reads back as the same double, independent of the locale: 0.1
    // stays 0.1, and 1.0 becomes 1.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, r.ptr);
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view s)
{
    out_.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            if (!escapeAscii(out_, c))
                out_.push_back(c);
            ++i;
            continue;
        }
        const size_t n = utf8Sequence(s, i);
        if (n == 0) {
            appendCodePoint(out_, 0xFFFD);
            // Skips one byte only, so valid text right after the damage is kept: E2 82 41 gives
            // two replacement characters and then A.
            ++i;
        } else {
            out_.append(s.data() + i, n);
            i += n;
        }
    }
    out_.push_back('"');
    return *this;
}

JsonWriter& JsonWriter::string(const QString& text)
{
    out_.push_back('"');
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u < 0x80) {
            if (!escapeAscii(out_, char(u)))
                out_.push_back(char(u));
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 &&
                   p[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200
            // = 0x1F600. The extra step of i passes over the second half.
            appendCodePoint(out_, 0x10000 + ((char32_t(u) - 0xD800) << 10) +
                                      (char32_t(p[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A half without its partner has no valid UTF-8 form.
            appendCodePoint(out_, 0xFFFD);
        } else {
            appendCodePoint(out_, u);
        }
    }
    out_.push_back('"');
    return *this;
}

// The name is copied without escaping, so it must be valid UTF-8 free of quotes, backslashes and
// control characters.
JsonWriter& JsonWriter::key(std::string_view name)
{
    out_.push_back('"');
    out_.append(name);
    out_.append("\":");
    return *this;
}

} // namespace protocol
