#include "connection/local_key_registry.hpp"

#include <stdexcept>

namespace tessaport {
namespace {

constexpr std::string_view kKeyPath = "/key";
constexpr std::size_t kCodeLength = 6;
constexpr std::string_view kWrongUrl = "wrong url: ";
constexpr std::string_view kWrongKey = "wrong key";

Json iceServers()
{
    Json stun;
    stun["url"] = LocalKeyRegistry::kDefaultStunUrl;
    return Json::array({stun});
}

} // namespace

LocalKeyRegistry::LocalKeyRegistry()
    : random_(std::random_device {}())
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
    for (std::size_t i = 0; i < kCodeLength; ++i) {
        code += static_cast<char>('0' + digit(random_));
    }
    return code;
}

Json LocalKeyRegistry::answer(const std::string& path)
{
    if (!path.starts_with(kKeyPath)) {
        throw std::runtime_error(std::string(kWrongUrl) + path);
    }
    std::string code;
    bool initiator = false;
    if (path == kKeyPath) {
        code = newCode();
        issuedCodes_.insert(code);
    } else {
        // "/key/<code>": everything after "/key" and the separator.
        const std::string candidate = path.substr(kKeyPath.size() + 1);
        if (!issuedCodes_.contains(candidate)) {
            return Json {{"error", kWrongKey}};
        }
        code = candidate;
        initiator = true;
    }
    Json result;
    result["key"] = code;
    result["iceservers"] = iceServers();
    result["signalserver"] = "";
    result["initiator"] = initiator;
    return result;
}

} // namespace tessaport
