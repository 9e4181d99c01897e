/*
 * Makes P-256 certificates with OpenSSL: a self-signed authority, and server certificates the
 * authority signs for given IP addresses and DNS names. Both share newCertificate for key, serial,
 * validity and subject, then add their own extensions and sign with SHA-256; results come back as
 * PEM text, and unique_ptr deleters free the OpenSSL objects even when check throws.
 */
#include "keyserver/http/CertificateFactory.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace {
// Adapts an OpenSSL free function into a deleter type, so each handle is released when its
// unique_ptr leaves scope.
template <typename T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("certificate generation failed: ") + what);
}

KeyPtr newKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

std::string toPem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate encoding");
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's buffer; the string copies it before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string toPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The private key is written without a cipher or passphrase, as plain PEM.
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key encoding");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

KeyPtr keyFromPem(const std::string& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "reading the authority key");
    return key;
}

CertPtr certFromPem(const std::string& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(cert != nullptr, "reading the authority certificate");
    return cert;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer certificate is given so that extensions such as the authority key identifier can
    // be read from it.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores its own copy, so the extension is freed here whether or not adding
    // succeeded.
    X509_EXTENSION_free(ext);
    check(ok, "adding an extension");
}

CertPtr newCertificate(EVP_PKEY* key, const std::string& commonName, int validDays)
{
    CertPtr cert(X509_new());
    check(cert != nullptr, "allocation");
    // Version value 2 means an X.509 v3 certificate, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
    // Clearing the top bit keeps the 16-byte serial positive when read as a signed ASN.1 integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr, "serial number");
    BN_free(bn);
    // Valid from 5 minutes in the past, for clocks slightly behind, until validDays from now; 825
    // days is 71,280,000 seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -300);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(validDays) * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Velmora"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    return cert;
}
} // namespace

CertificateFactory::Pem CertificateFactory::makeAuthority(const std::string& commonName, int validDays)
{
    KeyPtr key = newKey();
    CertPtr cert = newCertificate(key.get(), commonName, validDays);
    // Issuer equals subject, making the authority self-signed; pathlen:0 lets it sign only end
    // certificates, not further authorities.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");
    return {toPem(cert.get()), toPem(key.get())};
}

CertificateFactory::Pem CertificateFactory::makeServerCertificate(const Pem& authority,
                                                                  const std::vector<std::string>& ipAddresses,
                                                                  const std::vector<std::string>& dnsNames,
                                                                  int validDays)
{
    KeyPtr caKey = keyFromPem(authority.privateKey);
    CertPtr caCert = certFromPem(authority.certificate);
    KeyPtr key = newKey();
    // Common name: the first DNS name, else the first IP address, else the word server; init's
    // call gives localhost.
    const std::string cn = dnsNames.empty() ? (ipAddresses.empty() ? "server" : ipAddresses.front()) : dnsNames.front();
    CertPtr cert = newCertificate(key.get(), cn, validDays);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
    std::string san;
    for (const auto& ip : ipAddresses)
        san += (san.empty() ? "IP:" : ",IP:") + ip;
    for (const auto& dns : dnsNames)
        san += (san.empty() ? "DNS:" : ",DNS:") + dns;
    addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), caCert.get(), NID_subject_alt_name, san);
    // keyid:always takes the authority's subject key identifier, which makeAuthority adds, and
    // makes the extension fail if it is missing.
    addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the authority's key, so clients that trust ca.pem accept this certificate.
    check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "signing");
    return {toPem(cert.get()), toPem(key.get())};
}
