#pragma once

#include "keyserver/storage/StorageStatement.h"
#include "keyserver/storage/StoreRecords.h"

#include <optional>
#include <string>
#include <vector>

// Reading and binding the rows the areas of the key store share.
namespace StoreRows {
// The password verifier and key material, bound from parameter `first` on in the order the
// tables keep them: verifier, its salt, its rounds, salt, seed, master key, public key.
template <typename Record> void bindCredentials(StorageStatement& s, int first, const Record& r)
{
    s.bindBlob(first, r.passwordVerifier)
        .bindBlob(first + 1, r.passwordSalt)
        .bind(first + 2, static_cast<long long>(r.passwordIterations))
        .bind(first + 3, r.salt)
        .bind(first + 4, r.seed)
        .bind(first + 5, r.masterKey)
        .bind(first + 6, r.mainPublicKey);
}

// The same values read back from column `first` on.
template <typename Record> void readCredentials(const StorageStatement& s, int first, Record& r)
{
    r.passwordVerifier = s.blob(first);
    r.passwordSalt = s.blob(first + 1);
    r.passwordIterations = static_cast<int>(s.integer(first + 2));
    r.salt = s.optionalText(first + 3);
    r.seed = s.optionalText(first + 4);
    r.masterKey = s.optionalText(first + 5);
    r.mainPublicKey = s.optionalText(first + 6);
}

// The first column of every row, as integers.
std::vector<long long> integerColumn(StorageStatement& s);
// id, guid, owner_id, name, path, key_hash, digest, created, proved of files.
FileRecord fileFrom(const StorageStatement& s);
// A notification with the contact and recipient it is about.
NotificationRecord notificationFrom(const StorageStatement& s);
// The account `where` finds, bound to `text` when given, else to `number`.
std::optional<UserRecord> readUser(StorageConnection& c, const char* where, const std::string* text, long long number);
// The accounts `where` (bound to `text`) finds, in its order.
std::vector<UserRecord> readUsers(StorageConnection& c, const char* where, const std::string& text);
} // namespace StoreRows
