#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <QByteArray>
#include <QString>

// Helpers shared by the fuzz targets: each target reads its input as text, or splits it into a
// few typed pieces taken from the front.
namespace cbpfuzz {

inline std::string_view text(const uint8_t* data, size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

inline QString qtext(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Takes fixed-size values from the front of the input; what is left is the text.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T take()
    {
        T value{};
        if (size_ >= sizeof(T)) {
            std::memcpy(&value, data_, sizeof(T));
            data_ += sizeof(T);
            size_ -= sizeof(T);
        }
        return value;
    }
    // Up to the first '\n' (dropped); everything when there is none.
    QString line()
    {
        size_t n = 0;
        while (n < size_ && data_[n] != '\n')
            ++n;
        const QString s = qtext(data_, n);
        const size_t used = n < size_ ? n + 1 : n;
        data_ += used;
        size_ -= used;
        return s;
    }
    QString rest() const { return qtext(data_, size_); }
    QByteArray restBytes() const
    {
        return QByteArray(reinterpret_cast<const char*>(data_), qsizetype(size_));
    }

private:
    const uint8_t* data_;
    size_t size_;
};

// An invariant the target checks broke: abort, so that libFuzzer keeps the input.
[[noreturn]] inline void broken(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::fflush(stderr);
    __builtin_trap();
}

} // namespace cbpfuzz
