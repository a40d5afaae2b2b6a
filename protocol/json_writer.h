#pragma once

#include <string>
#include <string_view>

#include <QString>
#include <QtGlobal>

namespace protocol {

// Appends JSON text to a string without building a document first. The caller writes the
// commas and brackets in the right order; values are escaped and formatted here.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    std::string& out() { return out_; }
    JsonWriter& raw(std::string_view text)
    {
        out_.append(text);
        return *this;
    }
    JsonWriter& ch(char c)
    {
        out_.push_back(c);
        return *this;
    }
    JsonWriter& null() { return raw("null"); }
    JsonWriter& boolean(bool value) { return raw(value ? "true" : "false"); }
    JsonWriter& integer(qint64 value);
    JsonWriter& uinteger(quint64 value);
    // Shortest text that reads back bit for bit; NaN and infinities as "NaN", "Infinity",
    // "-Infinity" strings.
    JsonWriter& number(double value);
    // UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
    JsonWriter& string(std::string_view utf8);
    // UTF-16 text; lone surrogates become U+FFFD.
    JsonWriter& string(const QString& text);
    // "name": (with the quotes and the colon); the name must need no escaping.
    JsonWriter& key(std::string_view name);

private:
    std::string& out_;
};

} // namespace protocol
