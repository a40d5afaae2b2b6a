#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace protocol {

// A strict pull reader over JSON text, for the hot messages whose shape is known: no document
// is built. Malformed text (as the JSON grammar and UTF-8 define it) raises
// JsonReader::Malformed; what the text means is the caller's to check.
class JsonReader {
public:
    struct Malformed {};

    explicit JsonReader(std::string_view text) : text_(text) {}

    // The next character after white space, 0 at the end of the text.
    char peek()
    {
        skipSpace();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    // Skips white space and the character c when it comes next.
    bool consume(char c)
    {
        if (peek() != c || pos_ >= text_.size())
            return false;
        ++pos_;
        return true;
    }
    void expect(char c);
    // True when only white space is left.
    bool atEnd() { return peek() == 0; }

    // A string: a view into the text when it has no escapes, else into scratch.
    std::string_view string(std::string& scratch);
    // A string, number, true, false or null as a document value (numbers as nlohmann reads
    // them: unsigned, integer or float).
    nlohmann::json scalar();
    // Skips a whole value of any depth, checking it; returns its text.
    std::string_view skipValue();

    // Object members: `for (bool more = r.beginObject(); more; more = r.nextMember())` with
    // the key read by key() at the top of each turn.
    bool beginObject();
    std::string_view key(std::string& scratch);
    bool nextMember();
    // Array items likewise.
    bool beginArray();
    bool nextItem();

    // A place to come back to, to read a value again another way.
    struct Mark {
        size_t pos;
        int depth;
    };
    Mark mark()
    {
        skipSpace();
        return Mark{pos_, depth_};
    }
    size_t offset() const { return pos_; }
    void rewind(Mark m)
    {
        pos_ = m.pos;
        depth_ = m.depth;
    }

private:
    [[noreturn]] static void fail() { throw Malformed{}; }
    void skipSpace()
    {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                return;
            ++pos_;
        }
    }
    void literal(const char* word);
    void memberName(); // a key and its colon, unchecked
    // The text of a number, checked against the grammar; integral: no fraction or exponent.
    std::string_view scanNumber(bool& integral);
    // Reads a string body after the opening quote; appends to out when given.
    void stringBody(std::string* out, bool& escaped);
    nlohmann::json number();

    std::string_view text_;
    size_t pos_ = 0;
    int depth_ = 0; // open objects and arrays of begin*(); bounded for recursive readers
};

} // namespace protocol
