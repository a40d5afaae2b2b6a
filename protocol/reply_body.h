#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace protocol {

// The bytes of a reply, with room the JSON reader may read past the end of (its padding). The
// room is allocated without being filled: a large reply is written once, by the read.
class ReplyBody {
public:
    // simdjson::SIMDJSON_PADDING: the packet reader then reads the text in place.
    static constexpr size_t kPadding = 64;

    ReplyBody() = default;
    explicit ReplyBody(std::string_view text)
    {
        std::memcpy(allocate(text.size()), text.data(), text.size());
    }

    // Room for size bytes (left unset, for the caller to write) and the padding, set to zero.
    char* allocate(size_t size)
    {
        data_.reset(new char[size + kPadding]);
        std::memset(data_.get() + size, 0, kPadding);
        size_ = size;
        return data_.get();
    }
    void clear()
    {
        data_.reset();
        size_ = 0;
    }

    const char* data() const { return data_ ? data_.get() : ""; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Bytes owned after the text.
    size_t spare() const { return data_ ? kPadding : 0; }
    std::string_view view() const { return {data(), size_}; }
    operator std::string_view() const { return view(); }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
};

} // namespace protocol
