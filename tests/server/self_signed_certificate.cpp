/*
 * Builds a throwaway TLS identity in memory with OpenSSL: a new elliptic-curve key and an X.509
 * certificate signed with that same key. The fields and extensions are set first, the signature is
 * made over them, and both objects are then written out as PEM strings. Owning pointers release
 * the OpenSSL objects, also when check() throws on a failed step.
 */
#include "server/self_signed_certificate.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tessaport::test {
namespace {

// Free has to return void to fit the parameter, hence BIO_free_all below and not BIO_free, which
// returns int.
template <class T, void (*Free)(T*)> struct Deleter {
    void operator()(T* pointer) const { Free(pointer); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPointer = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* step)
{
    if (!ok) {
        throw std::runtime_error(std::string("certificate: ") + step);
    }
}

void addExtension(X509* certificate, int id, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is its own issuer, so it fills both places.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value);
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension still has to be freed here.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

template <class Write> std::string toPem(Write write)
{
    BioPointer bio(BIO_new(BIO_s_mem()));
    check(write(bio.get()) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The BIO owns the data, so it is copied by length before the BIO goes.
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace

SelfSignedCertificate makeSelfSignedCertificate()
{
    KeyPointer key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    CertificatePointer certificate(X509_new());
    // Versions count from zero: 2 means v3, which extensions require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(certificate.get(), name);
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1");
    check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign");

    return SelfSignedCertificate{
        toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); }),
        toPem(
            [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); }),
    };
}

} // namespace tessaport::test
