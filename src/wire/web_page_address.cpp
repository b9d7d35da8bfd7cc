#include "wire/web_page_address.hpp"

namespace tessaport {

std::string webPageAddress(std::string_view rendezvousUrl, std::string_view code)
{
    std::string address(rendezvousUrl);
    // The page's path is the rendezvous's root, which the base URL names.
    if (address.empty() || address.back() != '/') {
        address += '/';
    }
    return address + "#" + std::string(code);
}

} // namespace tessaport
