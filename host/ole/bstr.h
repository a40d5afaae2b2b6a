#pragma once

#include <cstdint>
#include <utility>

#include <QString>

#include "rtl/export.h"

// Length-prefixed UTF-16 strings in the OLE layout: a 32-bit byte count, the UTF-16 units, a
// null unit. A BSTR points at the first unit, so it reads as a null-terminated UTF-16 string;
// its length comes from the prefix (it may hold nulls). Every BSTR comes from this allocator,
// which libhostfw owns once per process, so whoever received one frees it with SysFreeString,
// whichever library allocated it.
extern "C" {
typedef char16_t* BSTR;
typedef const char16_t* LPCOLESTR;

// A copy of the null-terminated text s (nullptr for nullptr).
CBP_EXPORT BSTR SysAllocString(LPCOLESTR s);
// A string of len units copied from s, or left zero when s is nullptr; nullptr when the
// length is out of range or memory is short.
CBP_EXPORT BSTR SysAllocStringLen(LPCOLESTR s, uint32_t len);
// Frees b; nullptr is allowed.
CBP_EXPORT void SysFreeString(BSTR b);
// Length in UTF-16 units (0 for nullptr).
CBP_EXPORT uint32_t SysStringLen(BSTR b);
// Length in bytes, as the prefix holds it (0 for nullptr).
CBP_EXPORT uint32_t SysStringByteLen(BSTR b);
}

namespace hostfw {

// Strings allocated and not yet freed in this process (tests check that nothing leaks).
CBP_EXPORT long long bstrLiveCount();

// The text of b (nullptr reads as empty).
CBP_EXPORT QString fromBstr(BSTR b);
// A new BSTR holding s; the caller owns it.
CBP_EXPORT BSTR toBstr(const QString& s);

// Owns one BSTR and frees it when it goes.
class BStr {
public:
    BStr() = default;
    explicit BStr(const QString& s) : b_(toBstr(s)) {}
    static BStr adopt(BSTR b)
    {
        BStr r;
        r.b_ = b;
        return r;
    }
    BStr(const BStr&) = delete;
    BStr& operator=(const BStr&) = delete;
    BStr(BStr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    BStr& operator=(BStr&& o) noexcept
    {
        std::swap(b_, o.b_);
        return *this;
    }
    ~BStr() { SysFreeString(b_); }

    BSTR get() const { return b_; }
    BSTR release() { return std::exchange(b_, nullptr); }
    QString text() const { return fromBstr(b_); }

private:
    BSTR b_ = nullptr;
};

} // namespace hostfw
