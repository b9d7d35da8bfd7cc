/*
 * Computes SHA-256 digests with OpenSSL from bytes in memory or from a range of an open file,
 * added up in one running context until finish() gives the digest. Any OpenSSL failure is thrown.
 */
#include "transfer/sha256.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <openssl/evp.h>
#include <unistd.h>

namespace tessaport {

struct Sha256::Context {
    Context() : evp(EVP_MD_CTX_new())
    {
        if (!evp || EVP_DigestInit_ex(evp, EVP_sha256(), nullptr) != 1) {
            // The destructor does not run for a constructor that throws, so the context is freed
            // here; freeing null does nothing.
            EVP_MD_CTX_free(evp);
            throw std::runtime_error("SHA-256 is not available");
        }
    }
    ~Context() { EVP_MD_CTX_free(evp); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    EVP_MD_CTX* evp;
};

Sha256::Sha256() : context_(std::make_unique<Context>())
{
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const std::uint8_t* data, std::size_t size)
{
    if (size > 0 && EVP_DigestUpdate(context_->evp, data, size) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

// Adds the bytes from `from` up to `to`, at most 1 MiB at a time, without moving the descriptor's
// file offset. False means the file ended before `to`; what was read until then is already in the
// hash.
bool Sha256::updateFromFile(int fd, std::int64_t from, std::int64_t to)
{
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(to - from, 1 << 20)));
    while (from < to) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(to - from, buffer.size()));
        const ssize_t got = ::pread(fd, buffer.data(), wanted, static_cast<off_t>(from));
        // A read interrupted by a signal is tried again from the same position.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot read a file to hash it");
        }
        if (got == 0) {
            return false;
        }
        update(buffer.data(), static_cast<std::size_t>(got));
        from += got;
    }
    return true;
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    // Starting the context again lets the same object hash something new after this.
    if (EVP_DigestFinal_ex(context_->evp, digest.data(), &length) != 1 || length != digest.size() ||
        EVP_DigestInit_ex(context_->evp, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

} // namespace tessaport
