// Linux data protection, in place of the Windows user's DPAPI key:
//   key  -> 32 random bytes in $XDG_CONFIG_HOME/velmora/dataprotection.key
//           (default ~/.config/velmora/; directory 0700, file 0600). The key belongs
//           to the account, so it is never placed under VELMORA_HOME.
//   blob -> version byte 0x01 | 12-byte random nonce | AES-256-GCM ciphertext | 16-byte tag;
//           the version byte is authenticated as associated data.
// The key file is written completely under a temporary name and then hard-linked
// into place, so concurrent first uses agree on one key and never see half a key.
#ifndef _WIN32

#include "platform/DataProtection.h"
#include "platform/PosixSupport.h"

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr unsigned char kBlobVersion = 0x01;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kOverhead = 1 + kNonceSize + kTagSize;

using Key = CryptoPP::SecByteBlock;

enum class ReadResult { Ok, Missing, Short, Failed };

ReadResult readKey(const std::string& keyPath, Key& key)
{
    const int fd = open(keyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st { };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return ReadResult::Failed;
    }
    unsigned char buffer[kKeySize + 1];
    size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got > kKeySize)
        return ReadResult::Failed;
    if (got < kKeySize) {
        CryptoPP::SecureWipeBuffer(buffer, sizeof buffer);
        return ReadResult::Short;
    }
    key.Assign(buffer, kKeySize);
    CryptoPP::SecureWipeBuffer(buffer, sizeof buffer);
    return ReadResult::Ok;
}

// Publishes a fresh key at keyPath unless one already exists there.
void createKey(const std::string& dir, const std::string& keyPath)
{
    Key fresh(kKeySize);
    CryptoPP::AutoSeededRandomPool rng;
    rng.GenerateBlock(fresh, fresh.size());

    std::string tmpl = dir + "/.dataprotection.key.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC); // mode 0600
    if (fd >= 0) {
        bool ok = posix::writeAll(fd, fresh, fresh.size()) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        // link() fails with EEXIST when another process published first: its key wins.
        const bool linked = ok && link(name.data(), keyPath.c_str()) == 0;
        const int linkErrno = errno;
        unlink(name.data());
        if (linked || (ok && linkErrno == EEXIST))
            return;
        if (ok && linkErrno != EPERM && linkErrno != EOPNOTSUPP && linkErrno != ENOSYS)
            return;
    }
    // File systems without hard links: exclusive create, then write.
    const int direct = open(keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (direct < 0)
        return;
    const bool ok = posix::writeAll(direct, fresh, fresh.size()) && fsync(direct) == 0;
    close(direct);
    if (!ok)
        unlink(keyPath.c_str());
}

std::optional<Key> userKey()
{
    const std::string base = posix::xdgBaseDirectory("XDG_CONFIG_HOME", ".config");
    if (base.empty())
        return std::nullopt;
    const std::string dir = posix::withSeparator(base) + "velmora";
    if (!posix::makeDirectories(dir, 0700))
        return std::nullopt;
    const std::string keyPath = dir + "/dataprotection.key";

    Key key;
    bool created = false;
    // A short key file may be one being written by a concurrent exclusive create.
    for (int attempt = 0; attempt < 50; ++attempt) {
        switch (readKey(keyPath, key)) {
        case ReadResult::Ok:
            return key;
        case ReadResult::Failed:
            return std::nullopt;
        case ReadResult::Missing:
            if (created)
                return std::nullopt;
            createKey(dir, keyPath);
            created = true;
            break;
        case ReadResult::Short:
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            break;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> protectData(const std::string& plain)
{
    try {
        const auto key = userKey();
        if (!key)
            return std::nullopt;
        std::string blob(kOverhead + plain.size(), '\0');
        auto* out = reinterpret_cast<unsigned char*>(&blob[0]);
        out[0] = kBlobVersion;
        unsigned char* nonce = out + 1;
        unsigned char* cipher = nonce + kNonceSize;
        unsigned char* tag = cipher + plain.size();
        CryptoPP::AutoSeededRandomPool rng;
        rng.GenerateBlock(nonce, kNonceSize);

        CryptoPP::GCM<CryptoPP::AES>::Encryption gcm;
        gcm.SetKeyWithIV(*key, key->size(), nonce, kNonceSize);
        gcm.EncryptAndAuthenticate(cipher, tag, kTagSize, nonce, kNonceSize, out, 1,
                                   reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
        return blob;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> unprotectData(const std::string& blob)
{
    try {
        if (blob.size() < kOverhead)
            return std::nullopt;
        const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
        if (in[0] != kBlobVersion)
            return std::nullopt;
        const auto key = userKey();
        if (!key)
            return std::nullopt;
        const unsigned char* nonce = in + 1;
        const unsigned char* cipher = nonce + kNonceSize;
        const size_t cipherSize = blob.size() - kOverhead;
        const unsigned char* tag = cipher + cipherSize;

        CryptoPP::SecByteBlock plain(cipherSize);
        CryptoPP::GCM<CryptoPP::AES>::Decryption gcm;
        gcm.SetKeyWithIV(*key, key->size(), nonce, kNonceSize);
        if (!gcm.DecryptAndVerify(plain, tag, kTagSize, nonce, kNonceSize, in, 1, cipher, cipherSize))
            return std::nullopt;
        if (cipherSize == 0)
            return std::string();
        return std::string(reinterpret_cast<const char*>(plain.data()), plain.size());
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace platform

#endif
