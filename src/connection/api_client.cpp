/*
 * Gives ApiClient's virtual destructor its single out-of-line definition.
 */
#include "connection/api_client.hpp"

namespace tessaport {

ApiClient::~ApiClient() = default;

} // namespace tessaport
