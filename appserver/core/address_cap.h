#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace appserver {

// Open connections per client address, so that one address cannot take every descriptor of
// the server. Keyed by the address value (an IPv4 address mapped into IPv6 counts as the IPv4
// one), whichever way it was learnt. The cap is taken at accept, before a byte is read.
class AddressCap {
public:
    using Address = boost::asio::ip::address;

    // One connection counted against its address until the hold goes.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept : owner_(other.owner_), address_(other.address_)
        {
            other.owner_ = nullptr;
        }
        Hold& operator=(Hold&& other) noexcept;
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        friend class AddressCap;
        Hold(AddressCap* owner, const Address& a) : owner_(owner), address_(a) {}
        void release();
        AddressCap* owner_ = nullptr;
        Address address_;
    };

    explicit AddressCap(size_t perAddress) : limit_(perAddress) {}
    AddressCap(const AddressCap&) = delete;
    AddressCap& operator=(const AddressCap&) = delete;

    // A hold for one more connection of the address; ok false when it holds its cap. With no
    // cap (0) nothing is counted.
    Hold acquire(const Address& address, bool& ok);
    size_t limit() const { return limit_; }
    // Connections the address holds now.
    size_t held(const Address& address) const;

private:
    static Address normalized(const Address& a);
    void release(const Address& a);

    size_t limit_;
    mutable std::mutex mutex_;
    std::unordered_map<Address, size_t> counts_;
};

} // namespace appserver
