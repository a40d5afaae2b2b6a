/*
 * Allocates, measures and frees length-prefixed UTF-16 strings, and converts them to and from
 * QString. Callers hold a pointer just past the 4-byte prefix, so freeing and measuring step back
 * to the block start first. Both allocating calls and toBstr end in SysAllocStringLen, which keeps
 * the live count in step with SysFreeString.
 */
#include "host/ole/bstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

std::atomic<long long> live{0};

// The prefix sits in front of the text; the block starts with it.
constexpr size_t kPrefix = sizeof(uint32_t);
// The byte count must fit the 32-bit prefix, the null unit included.
constexpr uint32_t kMaxUnits = (std::numeric_limits<uint32_t>::max() - 2) / 2;

// b must come from SysAllocStringLen: any other pointer has no prefix in front of it.
char* blockOf(BSTR b)
{
    return reinterpret_cast<char*>(b) - kPrefix;
}

} // namespace

extern "C" {

BSTR SysAllocStringLen(LPCOLESTR s, uint32_t len)
{
    if (len > kMaxUnits)
        return nullptr;
    const size_t bytes = size_t(len) * sizeof(char16_t);
    // For "ab" the block takes 4 + 4 + 2 = 10 bytes and the prefix holds 4, as the null unit is
    // not counted.
    char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(char16_t)));
    if (!block)
        return nullptr;
    const uint32_t prefix = uint32_t(bytes);
    std::memcpy(block, &prefix, kPrefix);
    BSTR text = reinterpret_cast<BSTR>(block + kPrefix);
    if (s)
        std::memcpy(text, s, bytes);
    else
        std::memset(text, 0, bytes);
    text[len] = u'\0';
    live.fetch_add(1, std::memory_order_relaxed);
    return text;
}

BSTR SysAllocString(LPCOLESTR s)
{
    if (!s)
        return nullptr;
    size_t n = 0;
    while (s[n] != u'\0')
        ++n;
    if (n > kMaxUnits)
        return nullptr;
    return SysAllocStringLen(s, uint32_t(n));
}

void SysFreeString(BSTR b)
{
    if (!b)
        return;
    live.fetch_sub(1, std::memory_order_relaxed);
    std::free(blockOf(b));
}

uint32_t SysStringByteLen(BSTR b)
{
    if (!b)
        return 0;
    uint32_t prefix = 0;
    std::memcpy(&prefix, blockOf(b), kPrefix);
    return prefix;
}

uint32_t SysStringLen(BSTR b)
{
    return SysStringByteLen(b) / sizeof(char16_t);
}

} // extern "C"

namespace hostfw {

long long bstrLiveCount()
{
    return live.load(std::memory_order_relaxed);
}

QString fromBstr(BSTR b)
{
    if (!b)
        return QString();
    return QString(reinterpret_cast<const QChar*>(b), qsizetype(SysStringLen(b)));
}

BSTR toBstr(const QString& s)
{
    // Checked before the cast below, which would otherwise wrap a huge size to a small one and cut
    // the text.
    if (qint64(s.size()) > qint64(std::numeric_limits<uint32_t>::max()))
        return nullptr;
    return SysAllocStringLen(reinterpret_cast<const char16_t*>(s.utf16()), uint32_t(s.size()));
}

} // namespace hostfw
