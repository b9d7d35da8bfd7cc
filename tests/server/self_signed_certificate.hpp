#pragma once

#include <string>

namespace tessaport::test {

// A fresh P-256 key and a self-signed certificate for 127.0.0.1, both PEM.
struct SelfSignedCertificate {
    std::string certificatePem;
    std::string keyPem;
};

SelfSignedCertificate makeSelfSignedCertificate();

} // namespace tessaport::test
