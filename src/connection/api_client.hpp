#pragma once

#include "wire/rendezvous_answer.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>
#include <vector>

namespace tessaport {

// Asks the rendezvous service about a code. A failure to get an answer is
// thrown; an answer is read into its kind at once.
class ApiClient {
public:
    using Query = std::vector<std::pair<std::string, std::string>>;

    virtual ~ApiClient();
    virtual boost::asio::awaitable<ApiAnswer> get(std::string path, Query query) = 0;
    // Makes a get() in progress, and every later one, fail soon; for an
    // attempt that ends while it waits for the service.
    virtual void cancel() {}
    // After an unknownCode answer: true when the local network could not
    // be searched for the code (no DNS-SD service).
    virtual bool networkUnsearched() const { return false; }
};

} // namespace tessaport
