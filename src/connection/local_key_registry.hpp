#pragma once

#include "wire/rendezvous_answer.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaport {

class CodeRegistry;

// Plays the API service inside the process: hands out codes for "/key" and
// answers "/key/<code>" for codes it handed out, from the rendezvous server's
// own code registry. One per process, created on first use, callable from
// any thread; codes stay valid until the process ends.
class LocalKeyRegistry {
public:
    // The STUN server named in every answer.
    static constexpr std::string_view kDefaultStunUrl = "stun:stun.l.google.com:19302";

    static LocalKeyRegistry& instance();

    // The answer the API service would give, unknownCode for a code that was
    // never handed out. Throws std::runtime_error("wrong url: " + path) for a
    // path that is neither "/key" nor "/key/<code>". A sender that asks
    // "/key" again with the access token of its earlier answer gets its code
    // back, so that a retrying sender meets its retrying receiver again.
    ApiAnswer answer(const std::string& path, const std::string& accessToken = {});

    // The codes of this process's own rendezvous servers (LocalRendezvous),
    // with the URL where each is asked; callable from any thread.
    void publishEndpoint(const std::string& code, const std::string& apiUrl);
    void withdrawEndpoint(const std::string& code);
    std::optional<std::string> endpointFor(const std::string& code) const;

    LocalKeyRegistry(const LocalKeyRegistry&) = delete;
    LocalKeyRegistry& operator=(const LocalKeyRegistry&) = delete;

private:
    LocalKeyRegistry();
    ~LocalKeyRegistry();

    std::mutex codesMutex_;
    std::unique_ptr<CodeRegistry> codes_;
    mutable std::mutex endpointsMutex_;
    std::unordered_map<std::string, std::string> endpoints_; // code -> API URL
};

} // namespace tessaport
