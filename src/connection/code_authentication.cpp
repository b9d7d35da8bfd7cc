/*
 * Performs a password-authenticated key exchange over ristretto255 in which the code determines
 * the generator. Each side's share is its random secret times that generator, and keyWith()
 * combines the peer's share with the own secret into a CodeKey. Both sides reach the same key only
 * if code, ids and shares agree and their roles are opposite. confirmation() then binds that key
 * to both fingerprints, yielding the two proofs and a number for people to compare. Hash inputs
 * are built with Transcript and ordered by role, so both ends feed in identical bytes.
 */
#include "connection/code_authentication.hpp"

#include <sodium.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tessaport {
namespace {

// The labels separate hashes made for different purposes. Both ends must use the same bytes:
// changing one label makes this end disagree with peers that keep the old one.
constexpr std::string_view generatorLabel = "tessaport cpace ristretto255 v1";
constexpr std::string_view keyLabel = "tessaport cpace key v1";
constexpr std::string_view initiatorLabel = "initiator confirms";
constexpr std::string_view responderLabel = "responder confirms";
constexpr std::string_view checkLabel = "check";

// Every part goes in with its length, so no two different transcripts read the same.
class Transcript {
public:
    // Eight length bytes, lowest first, precede the part, so "ab" followed by "c" differs from "a"
    // followed by "bc".
    Transcript& add(std::string_view part)
    {
        const auto size = static_cast<std::uint64_t>(part.size());
        for (int shift = 0; shift < 64; shift += 8) {
            bytes_.push_back(static_cast<std::uint8_t>(size >> shift));
        }
        bytes_.insert(bytes_.end(), part.begin(), part.end());
        return *this;
    }
    template <std::size_t N> Transcript& add(const std::array<std::uint8_t, N>& part)
    {
        return add(std::string_view(reinterpret_cast<const char*>(part.data()), N));
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

void startSodium()
{
    // sodium_init() returns 1 when the library is already running, so only a negative result is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot start");
    }
}

std::string base64(const std::uint8_t* bytes, std::size_t size)
{
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

// Accepts only text that decodes to exactly 32 bytes. Because `end` is passed, libsodium does not
// report trailing characters as an error; comparing `end` with the end of the text is what refuses
// them.
std::optional<std::array<std::uint8_t, 32>> decode32(std::string_view text)
{
    std::array<std::uint8_t, 32> bytes{};
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != bytes.size() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

CodeAuthentication::CodeAuthentication(std::string_view code, bool initiator) : initiator_(initiator)
{
    startSodium();
    const auto transcript = Transcript().add(generatorLabel).add(code).bytes();
    std::array<std::uint8_t, crypto_hash_sha512_BYTES> hash{};
    crypto_hash_sha512(hash.data(), transcript.data(), transcript.size());
    // Mapping the hash onto the group gives a generator whose discrete logarithm nobody knows. A
    // different code gives an unrelated generator, and so a different key.
    std::array<std::uint8_t, crypto_core_ristretto255_BYTES> generator{};
    crypto_core_ristretto255_from_hash(generator.data(), hash.data());
    crypto_core_ristretto255_scalar_random(secret_.data());
    if (crypto_scalarmult_ristretto255(ownShare_.data(), secret_.data(), generator.data()) != 0) {
        throw std::runtime_error("no share for this code");
    }
    ownShareText_ = base64(ownShare_.data(), ownShare_.size());
}

CodeAuthentication::~CodeAuthentication()
{
    // Unlike a plain memset on a dying object, sodium_memzero is not optimised away.
    sodium_memzero(secret_.data(), secret_.size());
}

CodeKey::~CodeKey()
{
    sodium_memzero(key_.data(), key_.size());
}

std::optional<CodeKey> CodeAuthentication::keyWith(std::string_view share, std::string_view ownId,
                                                   std::string_view peerId) const
{
    const auto peerShare = decode32(share);
    // Our own share sent back to us proves nothing.
    if (!peerShare || *peerShare == ownShare_ || !crypto_core_ristretto255_is_valid_point(peerShare->data())) {
        return std::nullopt;
    }
    std::array<std::uint8_t, crypto_scalarmult_ristretto255_BYTES> shared{};
    if (crypto_scalarmult_ristretto255(shared.data(), secret_.data(), peerShare->data()) != 0) {
        return std::nullopt; // the identity element
    }
    // Bound to this attempt: both signaling ids and both shares, in the order of the roles.
    Transcript transcript;
    transcript.add(keyLabel).add(shared);
    // With initiator A and responder B, A adds its own id first and B adds its peer's id first, so
    // both hash A's id, B's id, A's share, B's share. Swapping the order in one branch alone would
    // make every key differ.
    if (initiator_) {
        transcript.add(ownId).add(peerId).add(ownShare_).add(*peerShare);
    } else {
        transcript.add(peerId).add(ownId).add(*peerShare).add(ownShare_);
    }
    sodium_memzero(shared.data(), shared.size());
    std::array<std::uint8_t, CodeKey::size> key{};
    crypto_generichash(key.data(), key.size(), transcript.bytes().data(), transcript.bytes().size(), nullptr, 0);
    CodeKey result(initiator_, key);
    sodium_memzero(key.data(), key.size());
    return result;
}

CodeConfirmation CodeKey::confirmation(std::string_view local, std::string_view remote) const
{
    // `local` and `remote` are swapped between the two ends; sorting them by role gives both ends
    // the same transcript.
    const std::string_view initiatorFingerprint = initiator_ ? local : remote;
    const std::string_view responderFingerprint = initiator_ ? remote : local;
    const auto proof = [&](std::string_view label) {
        const auto transcript = Transcript().add(label).add(initiatorFingerprint).add(responderFingerprint).bytes();
        std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> tag{};
        crypto_auth_hmacsha256_state state;
        crypto_auth_hmacsha256_init(&state, key_.data(), key_.size());
        crypto_auth_hmacsha256_update(&state, transcript.data(), transcript.size());
        crypto_auth_hmacsha256_final(&state, tag.data());
        return base64(tag.data(), tag.size());
    };
    CodeConfirmation confirmation;
    // The two roles use different labels, so a peer cannot pass by echoing the proof it received.
    // One side's ownProof is the other side's expectedProof.
    confirmation.ownProof = proof(initiator_ ? initiatorLabel : responderLabel);
    confirmation.expectedProof = proof(initiator_ ? responderLabel : initiatorLabel);

    const auto transcript = Transcript().add(checkLabel).add(initiatorFingerprint).add(responderFingerprint).bytes();
    std::array<std::uint8_t, 8> digest{};
    crypto_generichash(digest.data(), digest.size(), transcript.data(), transcript.size(), key_.data(), key_.size());
    // The bytes are joined highest first, so the number does not depend on the machine's byte
    // order.
    std::uint64_t number = 0;
    for (const std::uint8_t byte : digest) {
        number = (number << 8) | byte;
    }
    // Keeps the last eight decimal digits. 12340567 splits into 1234 and 567 and prints as "1234
    // 0567": nine characters and the NUL, which fill `check` exactly.
    number %= 100000000;
    char check[10];
    std::snprintf(check, sizeof check, "%04u %04u", static_cast<unsigned>(number / 10000),
                  static_cast<unsigned>(number % 10000));
    confirmation.check = check;
    return confirmation;
}

bool sameProof(std::string_view a, std::string_view b)
{
    // Sizes are compared first because sodium_memcmp reads the same number of bytes from both. It
    // takes the same time wherever the contents differ, so timing does not show how much of a
    // proof matched.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace tessaport
