/*
 * Keeps a count per address in a mutex-guarded map. acquire() raises it and returns a Hold; when
 * that Hold is destroyed or assigned over, it calls back to lower the count. Holds keep a plain
 * pointer to their AddressCap, which must outlive them.
 */
#include "appserver/core/address_cap.h"

namespace appserver {

AddressCap::Hold& AddressCap::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        // Gives back the place already held; otherwise its count would never fall.
        release();
        owner_ = other.owner_;
        address_ = other.address_;
        other.owner_ = nullptr;
    }
    return *this;
}

void AddressCap::Hold::release()
{
    if (owner_)
        owner_->release(address_);
    owner_ = nullptr;
}

AddressCap::Address AddressCap::normalized(const Address& a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    return a;
}

AddressCap::Hold AddressCap::acquire(const Address& address, bool& ok)
{
    ok = true;
    if (limit_ == 0)
        return Hold();
    const Address a = normalized(address);
    std::lock_guard lock(mutex_);
    // A new address starts at 0, which is below any nonzero limit, so a refusal never leaves an
    // empty entry.
    size_t& n = counts_[a];
    if (n >= limit_) {
        ok = false;
        return Hold();
    }
    ++n;
    return Hold(this, a);
}

size_t AddressCap::held(const Address& address) const
{
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(normalized(address));
    return it == counts_.end() ? 0 : it->second;
}

void AddressCap::release(const Address& a)
{
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(a);
    if (it != counts_.end() && --it->second == 0)
        counts_.erase(it);
}

} // namespace appserver
