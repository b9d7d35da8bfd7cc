#include "connection/local_key_registry.hpp"

#include "wire/api_paths.hpp"
#include "wire/code_format.hpp"

#include <stdexcept>

namespace tessaport {
namespace {

constexpr std::string_view kWrongUrl = "wrong url: ";

} // namespace

LocalKeyRegistry::LocalKeyRegistry() : random_(std::random_device{}())
{
}

LocalKeyRegistry& LocalKeyRegistry::instance()
{
    static LocalKeyRegistry registry;
    return registry;
}

std::string LocalKeyRegistry::newCode()
{
    std::uniform_int_distribution<int> digit(0, 9);
    std::string code;
    for (std::size_t i = 0; i < codeLength; ++i) {
        code += static_cast<char>('0' + digit(random_));
    }
    return code;
}

std::string LocalKeyRegistry::newToken()
{
    static constexpr std::string_view hexDigits = "0123456789abcdef";
    std::uniform_int_distribution<int> digit(0, 15);
    std::string token;
    for (int i = 0; i < 32; ++i) {
        token += hexDigits[digit(random_)];
    }
    return token;
}

ApiAnswer LocalKeyRegistry::answer(const std::string& path, const std::string& accessToken)
{
    const auto joined = joinedCode(path);
    if (path != keyPath && !joined) {
        throw std::runtime_error(std::string(kWrongUrl) + path);
    }
    std::string code;
    bool initiator = false;
    std::string token;
    if (!joined) {
        if (auto earlier = senderCodes_.find(accessToken); !accessToken.empty() && earlier != senderCodes_.end()) {
            code = earlier->second;
            token = accessToken;
        } else {
            code = newCode();
            token = newToken();
            issuedCodes_.insert(code);
            senderCodes_[token] = code;
        }
    } else {
        const std::string candidate(*joined);
        if (!issuedCodes_.contains(candidate)) {
            return {AnswerKind::unknownCode, {}};
        }
        code = candidate;
        initiator = true;
        token = newToken();
    }
    return {AnswerKind::granted,
            RendezvousAnswer{
                .code = code,
                .signalServer = {},
                .iceServers = {IceServer{.urls = std::string(kDefaultStunUrl)}},
                .initiator = initiator,
                .accessToken = token,
            }};
}

void LocalKeyRegistry::publishEndpoint(const std::string& code, const std::string& apiUrl)
{
    const std::lock_guard lock(endpointsMutex_);
    endpoints_[code] = apiUrl;
}

void LocalKeyRegistry::withdrawEndpoint(const std::string& code)
{
    const std::lock_guard lock(endpointsMutex_);
    endpoints_.erase(code);
}

std::optional<std::string> LocalKeyRegistry::endpointFor(const std::string& code) const
{
    const std::lock_guard lock(endpointsMutex_);
    const auto found = endpoints_.find(code);
    return found != endpoints_.end() ? std::optional(found->second) : std::nullopt;
}

} // namespace tessaport
