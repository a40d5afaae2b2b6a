/*
 * Formats numbers and text as JSON and appends them straight to the caller's string, so the output
 * follows the order of the calls. Both string overloads copy runs of plain ASCII in bulk, pass
 * other ASCII through one shared escaper and handle the rest as UTF-8 or UTF-16 sequences, putting
 * U+FFFD for malformed ones. No nesting or separators are tracked: calls in the wrong order give
 * malformed JSON without an error.
 */
#include "protocol/json_writer.h"

#include <charconv>
#include <cmath>

#include "protocol/utf8.h"

namespace protocol {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// An ASCII character JSON takes as it is.
inline bool plainAscii(char16_t c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Escapes an ASCII character when JSON needs it; false when it goes as it is.
bool escapeAscii(std::string& out, char c)
{
    switch (c) {
    case '"':
        out.append("\\\"");
        return true;
    case '\\':
        out.append("\\\\");
        return true;
    case '\n':
        out.append("\\n");
        return true;
    case '\r':
        out.append("\\r");
        return true;
    case '\t':
        out.append("\\t");
        return true;
    case '\b':
        out.append("\\b");
        return true;
    case '\f':
        out.append("\\f");
        return true;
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

} // namespace

JsonWriter& JsonWriter::integer(qint64 value)
{
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room. It writes no terminator; r.ptr marks the end.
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
    // JSON has no literal for NaN or infinity, so these must leave before to_chars, which would
    // write bare words.
    if (std::isnan(value))
        return raw("\"NaN\"");
    if (std::isinf(value))
        return raw(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, r.ptr);
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view s)
{
    out_.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        // A run that goes as it is, appended at once.
        const size_t run = i;
        while (i < s.size() && plainAscii(char16_t(static_cast<unsigned char>(s[i]))))
            ++i;
        out_.append(s.data() + run, i - run);
        if (i >= s.size())
            break;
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
            // Only one byte is skipped, so valid text right after a bad byte is still read.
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
    // Room for one byte per UTF-16 unit and the closing quote; escapes and non-ASCII text may
    // still grow the string.
    out_.reserve(out_.size() + size_t(n) + 1);
    for (qsizetype i = 0; i < n; ++i) {
        if (plainAscii(p[i])) {
            // A run that goes as it is, narrowed into place.
            qsizetype end = i + 1;
            while (end < n && plainAscii(p[end]))
                ++end;
            const size_t at = out_.size();
            out_.resize(at + size_t(end - i));
            char* dst = out_.data() + at;
            for (qsizetype k = i; k < end; ++k)
                *dst++ = char(p[k]);
            // The loop's own increment then lands on end, the first unit after the run.
            i = end - 1;
            continue;
        }
        const char16_t u = p[i];
        if (u < 0x80) {
            if (!escapeAscii(out_, char(u)))
                out_.push_back(char(u));
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 &&
                   p[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            appendCodePoint(out_, 0x10000 + ((char32_t(u) - 0xD800) << 10) +
                                      (char32_t(p[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendCodePoint(out_, 0xFFFD);
        } else {
            appendCodePoint(out_, u);
        }
    }
    out_.push_back('"');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    out_.push_back('"');
    // The name goes in unescaped, so a quote or backslash in it would break the JSON.
    out_.append(name);
    out_.append("\":");
    return *this;
}

} // namespace protocol
