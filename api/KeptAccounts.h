#pragma once

#include <cpprest/json.h>

#include <mutex>
#include <optional>
#include <string>

// What this computer keeps of each account that signed in here, so that Velmora and
// velmora-cli work while the key server cannot be reached and velmora-cli need not sign in
// for every command: the key material as the server last returned it ("user_id", "salt",
// "seed", "master_key", "main_public_key"; all wrapped or public, useless without the
// password), velmora-cli's session ("api_key") and the device token the server gave this
// computer ("device_token": its own password budget on the server).
//
// One record per login on one key server, in one file protected for the current user
// (platform::protectData, as localconfig.ini; written 0600, replaced atomically). A damaged,
// foreign or tampered file counts as empty.
class KeptAccounts {
public:
    // path: the protected file; "" for the installation directory's "accounts.dat".
    explicit KeptAccounts(std::string path = std::string());

    // The kept record of `login` on the server at `apiBase`; nothing when none is kept.
    std::optional<web::json::value> find(const std::string& login, const std::string& apiBase) const;
    // Keeps the key material of a successful sign-in reply, leaving a kept session as it is,
    // and the reply's "device_token" when it has one. A reply without "main_public_key" keeps
    // the public key already kept (the key pair does not change with the password).
    // False when the reply lacks a member or the file cannot be written.
    bool keepKeyMaterial(const std::string& login, const std::string& apiBase, const web::json::value& reply);
    // Keeps (or, with "", forgets) velmora-cli's API key. False when nothing could be written.
    bool keepSession(const std::string& login, const std::string& apiBase, const std::string& apiKey);
    // The kept API key; "" when none.
    std::string session(const std::string& login, const std::string& apiBase) const;
    // The kept device token; "" when none.
    std::string deviceToken(const std::string& login, const std::string& apiBase) const;

    const std::string& path() const { return file; }

private:
    // A text member of the kept record; "" when there is none.
    std::string text(const std::string& login, const std::string& apiBase, const char* member) const;
    web::json::value load() const;
    bool save(const web::json::value& all) const;

    std::string file;
    mutable std::mutex mutex;
};
