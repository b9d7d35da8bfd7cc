#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaport {

// Proves to the other device, without showing the code to anyone, that this
// side holds the same code, and binds that proof to the two DTLS certificates
// in use: a balanced PAKE (CPace over ristretto255). Each side sends one share
// with its announcement; a relay that sees both learns nothing from which the
// code follows, and someone who does not hold the code gets one guess per
// attempt. The key is then confirmed over both certificate fingerprints, so a
// relay that bridges two channels of its own fails the confirmation.
// What each side sends to confirm a key, and the check both show the user.
struct CodeConfirmation {
    std::string ownProof;
    std::string expectedProof;
    std::string check; // "1234 5678"
};

// The key two sides agreed on, bound to their attempt.
class CodeKey {
public:
    static constexpr std::size_t size = 32;

    ~CodeKey();
    CodeKey(const CodeKey&) = default;
    CodeKey& operator=(const CodeKey&) = default;

    // Bound to what each side names as its own and as the other's
    // (certificate fingerprints between devices).
    CodeConfirmation confirmation(std::string_view local, std::string_view remote) const;

private:
    friend class CodeAuthentication;
    CodeKey(bool initiator, const std::array<std::uint8_t, size>& key) : initiator_(initiator), key_(key) {}

    bool initiator_;
    std::array<std::uint8_t, size> key_;
};

class CodeAuthentication {
public:
    // A fresh secret for this attempt; `initiator` is this side's role.
    CodeAuthentication(std::string_view code, bool initiator);
    ~CodeAuthentication();
    CodeAuthentication(const CodeAuthentication&) = delete;
    CodeAuthentication& operator=(const CodeAuthentication&) = delete;

    // This side's share, as text for the announcement.
    const std::string& ownShare() const { return ownShareText_; }

    // The key with a peer, from its share and the ids of the attempt (as
    // each side's messages carry them; empty when they carry none). nullopt
    // for a share that is no group element, or this side's own.
    std::optional<CodeKey> keyWith(std::string_view peerShare, std::string_view ownId, std::string_view peerId) const;

private:
    bool initiator_;
    std::array<std::uint8_t, 32> secret_{};
    std::array<std::uint8_t, 32> ownShare_{};
    std::string ownShareText_;
};

// Proofs compared in constant time.
bool sameProof(std::string_view a, std::string_view b);

} // namespace tessaport
