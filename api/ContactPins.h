#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The contacts' public keys this client has made re-encryption keys for, pinned on first
// use. Each signed-in account (login on one key server) keeps its own pins. When the server
// later names another key for a pinned address, the new key waits as "offered" and no
// re-encryption key is made for it until the user accepts it.
//
// Kept in one file protected for the current user (platform::protectData, as
// localconfig.ini): a damaged, foreign or tampered file counts as empty and is replaced at
// the next change. Keys are held as fingerprints (SHA-256 of the key bytes).
class ContactPins {
public:
    enum class Verdict {
        PinnedNow, // first key seen for the address: pinned
        Matches, // the pinned key
        Changed // another key than the pinned one: recorded as offered, not trusted
    };

    struct Entry {
        std::string address;
        std::string pinned; // fingerprint
        std::string offered; // fingerprint of a changed key waiting for acceptance; "" if none
    };

    // path: the protected file; "" for the installation directory's "contactKeys.dat".
    explicit ContactPins(std::string path = std::string());

    // The account the pins belong to: its login on the server at apiBase. Logins and contact
    // addresses are matched in their canonical form (EmailAddress), as the key server matches
    // them: another spelling of a pinned address is the same contact.
    static std::string owner(const std::string& login, const std::string& apiBase);
    // Upper-case hexadecimal SHA-256 of the key bytes in groups of four.
    static std::string fingerprint(const std::string& publicKeyBytes);

    // Decides about the key the server names for `address`, pinning it when the address has
    // none. False from save(): a key that cannot be pinned counts as Changed.
    Verdict check(const std::string& owner, const std::string& address, const std::string& publicKeyBytes);
    // Trusts the offered key of `address` from now on. False when none is offered.
    bool accept(const std::string& owner, const std::string& address);
    std::vector<Entry> entries(const std::string& owner) const;
    // The entry of `address` in any of its spellings.
    std::optional<Entry> find(const std::string& owner, const std::string& address) const;

    const std::string& path() const { return filePath; }

private:
    struct Record {
        std::string owner;
        Entry entry;
    };
    std::vector<Record> load() const;
    bool save(const std::vector<Record>& records) const;

    std::string filePath;
    mutable std::mutex mutex;
};
