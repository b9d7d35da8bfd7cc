#pragma once

#include <string>
#include <string_view>

namespace tessaport {

// Where a browser opens the web page of a sender's own rendezvous, given that
// rendezvous's base URL, with the code in the fragment: the page reads it from
// there, and a fragment never reaches the server or its log.
std::string webPageAddress(std::string_view rendezvousUrl, std::string_view code);

} // namespace tessaport
