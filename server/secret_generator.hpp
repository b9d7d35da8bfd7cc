#pragma once

#include <string>

namespace tessaport {

// Both draw from OpenSSL's cryptographic generator and throw std::runtime_error
// when it cannot deliver.

// Six decimal digits, each of the 1,000,000 values equally likely.
std::string generateCode();

// 128 random bits as 32 lowercase hexadecimal digits.
std::string generateSecret();

} // namespace tessaport
