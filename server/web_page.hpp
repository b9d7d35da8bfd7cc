#pragma once

#include <string_view>

namespace tessaport {

// The web page served at "/", its script and style inline; made at build time
// by src/ui/web/bundle.mjs.
std::string_view webPage();
// The Content-Security-Policy that lets exactly the page's own inline script
// and style run.
std::string_view webPageSecurityPolicy();

} // namespace tessaport
