/*
 * Publishes an installer. It validates the request, hashes and signs the installer bytes and their
 * update manifest with an Ed25519 PEM key, and then writes the installer and a ".manifest" file
 * into the download directory. Only after both files are in place does it save the entry to the
 * PublishedVersions record. Saving last means the version answer names a new installer only once
 * its files exist, and a damaged record stops everything before any file changes. sign is also
 * usable on its own, returning 64 raw signature bytes.
 */
#include "keyserver/publish/Publisher.h"

#include "keyserver/common/ServerCrypto.h"
#include "platform/Files.h"
#include "manifest/UpdateManifest.h"

#include <boost/filesystem.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace {
// Reads the whole file as bytes. Both a failed open and a stream error during the read throw, with
// `what` naming the file's role in the message.
std::string readAll(const std::string& path, const char* what)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot read the ") + what + " " + path);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error(std::string("cannot read the ") + what + " " + path);
    return data;
}

// Lower-case hex, two characters per byte, high nibble first: a byte 0xAB becomes "ab", so a
// 32-byte SHA-256 becomes 64 characters.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Replaces target as a whole (platform::writeFileAtomically): a client downloading the
// previous installer keeps reading the old file, a new request sees the whole new one.
void replaceFile(const boost::filesystem::path& target, const std::string& data)
{
    if (!platform::writeFileAtomically(target.string(), data, false))
        throw std::runtime_error("cannot replace " + target.string());
}
} // namespace

// The key is re-read from disk on each call, so publish reads it twice. Any PEM private key that
// is not Ed25519 is refused with invalid_argument.
std::string Publisher::sign(const std::string& data, const std::string& keyFile)
{
    const std::string pem = readAll(keyFile, "signing key");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio)
        throw std::runtime_error("out of memory");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw std::invalid_argument("the signing key " + keyFile + " is not an Ed25519 private key in PEM form");
    // Ed25519 signs in one pass with no separate digest, hence the null digest in
    // EVP_DigestSignInit and the single EVP_DigestSign call. Anything other than exactly 64 bytes
    // out is treated as a failure.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        length != 64)
        throw std::runtime_error("signing with " + keyFile + " failed");
    return signature;
}

// The cheap request checks run first, so a bad platform, version or name fails before the
// installer is read or the key is touched.
PublishedVersions::Entry Publisher::publish(const PublishSettings& config, const Request& request)
{
    namespace fs = boost::filesystem;
    if (!PublishedVersions::isPlatform(request.platform))
        throw std::invalid_argument("the platform must be linux or windows, not \"" + request.platform + "\"");
    if (!UpdateManifest::isVersionText(request.version))
        throw std::invalid_argument("the version must be numbers joined by dots, such as 1.2.0.5, not \"" +
                                    request.version + "\"");
    // Only the last path component is published. For example, "/tmp/build/Velmora-1.2.exe" gets
    // the link "Velmora-1.2.exe", which must then pass isPlainFileName.
    const std::string link = fs::path(request.installerFile).filename().string();
    if (!PublishedVersions::isPlainFileName(link))
        throw std::invalid_argument("the installer's file name \"" + link +
                                    "\" must consist of letters, digits, '.', '-' and '_'");
    const std::string record = PublishedVersions::recordFile(config);
    if (record.empty())
        throw std::invalid_argument("the server keeps its database in memory; nothing can be published");

    const std::string installer = readAll(request.installerFile, "installer");
    PublishedVersions::Entry entry;
    entry.version = request.version;
    entry.link = link;
    // The size is set before the empty check because the manifest signs it. An empty installer is
    // refused before any signing happens.
    entry.sha256 = hex(ServerCrypto::sha256(installer));
    entry.size = installer.size();
    if (entry.size == 0)
        throw std::invalid_argument("the installer " + request.installerFile + " is empty");
    entry.signature = ServerCrypto::base64Encode(sign(installer, request.signingKeyFile));
    // Signs the manifest built from platform, version, SHA-256 and size. Because size is never 0
    // here, new entries always get the manifest format that includes the size.
    const std::string manifest = UpdateManifest{request.platform, entry.version, entry.sha256, entry.size}.toText();
    entry.manifestSignature = ServerCrypto::base64Encode(sign(manifest, request.signingKeyFile));

    // Read the record first: a damaged one stops the publication before anything changes.
    auto entries = PublishedVersions::load(record);
    // Two platforms sharing one link would overwrite each other's installer file in the download
    // directory. Republishing the same platform under the same name is allowed and replaces the
    // file.
    for (const auto& [platform, other] : entries)
        if (platform != request.platform && other.link == link)
            throw std::invalid_argument("\"" + link + "\" is the published " + platform +
                                        " installer; give this one another file name");
    boost::system::error_code ec;
    // The error code is not checked here. If the directory still does not exist, the replaceFile
    // call that follows throws.
    fs::create_directories(config.downloadDirectory, ec);
    replaceFile(fs::path(config.downloadDirectory) / link, installer);
    replaceFile(fs::path(config.downloadDirectory) / (link + ".manifest"),
                manifest + "signature " + entry.manifestSignature + "\n");
    entries[request.platform] = entry;
    PublishedVersions::save(record, entries);
    return entry;
}
