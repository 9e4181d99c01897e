#pragma once

#include "keyserver/publish/PublishSettings.h"
#include "keyserver/publish/PublishedVersions.h"

#include <string>

// "velmora-keyserver publish": puts an installer on the download host and records it for
// "app/versions" with its SHA-256, an Ed25519 signature over its bytes and one over its
// update manifest (platform, version, SHA-256: updater/UpdateManifest.h), both made with the
// publisher's key. The signed manifest is also put next to the installer as
// "<installer>.manifest": the manifest text followed by "signature <Base64>\n".
class Publisher {
public:
    struct Request {
        std::string platform; // "linux" or "windows"
        std::string version; // e.g. "1.2.0.5"
        std::string installerFile; // the installer to publish
        std::string signingKeyFile; // PEM Ed25519 private key (PKCS#8)
    };

    // Copies the installer into the download directory under its own file name (replacing
    // an earlier copy atomically), signs it and its manifest, writes the manifest file and
    // records the entry. Throws
    // std::invalid_argument for a bad request and std::runtime_error when a file cannot be
    // read or written. Returns the recorded entry.
    static PublishedVersions::Entry publish(const PublishSettings& config, const Request& request);

    // Ed25519 signature of data with the PEM private key in keyFile (64 raw bytes).
    static std::string sign(const std::string& data, const std::string& keyFile);
};
