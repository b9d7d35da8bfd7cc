/*
 * Mints time-limited TURN logins and loads the secret that signs them. The password is computed
 * over the finished username, so changing the expiry or the tag afterwards invalidates it.
 */
#include "server/turn_credentials.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tessaport {

TurnCredentials mintTurnCredentials(std::string_view secret, std::chrono::system_clock::time_point expiry,
                                    std::string_view tag)
{
    // Whole seconds, fractions cut off: 1700000000 with the tag "abc" gives the username
    // "1700000000:abc".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count();
    TurnCredentials result;
    result.username = std::to_string(seconds);
    if (!tag.empty()) {
        result.username.append(":").append(tag);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(result.username.data()), result.username.size(), digest,
             &digestLength) == nullptr) {
        throw std::runtime_error("HMAC-SHA1 failed");
    }
    // Base64 makes four characters of every started group of three bytes, so SHA-1's 20 bytes need
    // 4 * 7 = 28. EVP_EncodeBlock also writes a NUL, which lands on the string's own terminator.
    std::string encoded(4 * ((digestLength + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(digestLength));
    result.credential = std::move(encoded);
    return result;
}

std::string readTurnSecret(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The loop also takes off "\r\n" and repeated line breaks; trailing spaces stay part of the
    // secret.
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) {
        secret.pop_back();
    }
    if (secret.empty()) {
        throw std::runtime_error(file.string() + " holds no secret");
    }
    return secret;
}

} // namespace tessaport
