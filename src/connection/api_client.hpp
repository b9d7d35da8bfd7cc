#pragma once

#include "transfer/task_model.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>
#include <vector>

namespace tessaport {

// Asks the rendezvous service about a code. A failure to get an answer is
// thrown; an answer without "key" means the code is not known.
class ApiClient {
public:
    using Query = std::vector<std::pair<std::string, std::string>>;

    virtual ~ApiClient();
    virtual boost::asio::awaitable<Json> get(std::string path, Query query) = 0;
    // Makes a get() in progress, and every later one, fail soon; for an
    // attempt that ends while it waits for the service.
    virtual void cancel() {}
    // After an answer without "key": true when the local network could not
    // be searched for the code (no DNS-SD service).
    virtual bool networkUnsearched() const { return false; }
};

} // namespace tessaport
