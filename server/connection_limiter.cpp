/*
 * Counts open connections in total and per address. admit raises both counts and returns a Slot,
 * whose destructor lowers them again through release. The Slot points to its limiter, so the
 * limiter must outlive every Slot.
 */
#include "server/connection_limiter.hpp"

#include <utility>

namespace tessaport {

ConnectionLimiter::Slot::Slot(ConnectionLimiter* owner, std::string address)
    : owner_(owner), address_(std::move(address))
{
}

// Clearing the other slot's owner makes its destructor do nothing, so a moved slot gives its place
// back once.
ConnectionLimiter::Slot::Slot(Slot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), address_(std::move(other.address_))
{
}

ConnectionLimiter::Slot::~Slot()
{
    if (owner_ != nullptr) {
        owner_->release(address_);
    }
}

ConnectionLimiter::ConnectionLimiter(std::size_t maxTotal, std::size_t maxPerAddress)
    : maxTotal_(maxTotal), maxPerAddress_(maxPerAddress)
{
}

std::optional<ConnectionLimiter::Slot> ConnectionLimiter::admit(const std::string& address)
{
    if (total_ >= maxTotal_) {
        return std::nullopt;
    }
    auto& count = perAddress_[address];
    if (count >= maxPerAddress_) {
        // The lookup above creates an entry at zero. With a limit of 0 per address, each refused
        // address would otherwise leave one behind.
        if (count == 0) {
            perAddress_.erase(address);
        }
        return std::nullopt;
    }
    ++count;
    ++total_;
    return Slot(this, address);
}

void ConnectionLimiter::release(const std::string& address)
{
    const auto found = perAddress_.find(address);
    // Entries go at zero, so the map holds only addresses with open connections.
    if (found != perAddress_.end() && --found->second == 0) {
        perAddress_.erase(found);
    }
    --total_;
}

} // namespace tessaport
