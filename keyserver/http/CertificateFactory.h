#pragma once

#include <string>
#include <vector>

// Makes the TLS material of a local key server: a private certificate authority that
// clients trust, and a server certificate signed by it (ECDSA P-256, SHA-256).
class CertificateFactory {
public:
    struct Pem {
        std::string certificate;
        std::string privateKey;
    };

    static Pem makeAuthority(const std::string& commonName, int validDays);
    // A server certificate for the given IP addresses and DNS names (subjectAltName).
    static Pem makeServerCertificate(const Pem& authority, const std::vector<std::string>& ipAddresses,
                                     const std::vector<std::string>& dnsNames, int validDays);
};
