#pragma once

#include "keyserver/storage/StoreArea.h"
#include "keyserver/storage/StoreRecords.h"

#include <optional>
#include <string>
#include <vector>

// Files and the grants on them in the key store.
class FileStore : protected StoreArea {
public:
    explicit FileStore(StoreCore& core);

    // A registration with a proof (file.proved) takes the file from an unproved registration
    // of another account (Replaced): that registration goes, with its grants and its access
    // log, and the file is registered anew. Otherwise the first registration keeps the file;
    // its own owner registering again with a proof makes it proved.
    enum class Registration { Created, AlreadyOwned, OwnedByOther, Replaced };
    Registration registerFile(const FileRecord& file);
    std::optional<FileRecord> fileByGuid(const std::string& guid);
    // Whether the address may open the file now (a grant neither revoked nor expired).
    bool isPermitted(long long fileId, const std::string& email);
    enum class Access { None, Granted, Expired, Revoked };
    Access access(long long fileId, const std::string& email);
    // Records the grants of one file and asks the owner for the re-encryption keys it needs;
    // the addresses that had no grant in force for the file before. `expires` (seconds since
    // the epoch) ends the grants; a grant again replaces the expiry and lifts a revocation.
    // `decided` is when the owner made the grant (milliseconds since the epoch; now when
    // absent): an address whose latest grant or revocation is later is left as it is, and one
    // whose later revocation stands is listed in `superseded`.
    std::vector<std::string> grant(const FileRecord& file, const std::vector<std::string>& emails,
                                   const std::string& notes, std::optional<long long> expires = std::nullopt,
                                   std::optional<long long> decided = std::nullopt,
                                   std::vector<std::string>* superseded = nullptr);
    // Grants not revoked, in the order they were made, with the recipient's last opening.
    std::vector<PermissionRecord> permissions(long long fileId);
    // Revokes the file's grants to these addresses; the addresses that had one. `decided` as
    // for grant(): an address granted again later keeps its grant and is listed in
    // `superseded`.
    std::vector<std::string> revoke(long long fileId, const std::vector<std::string>& emails,
                                    std::optional<long long> decided = std::nullopt,
                                    std::vector<std::string>* superseded = nullptr);

private:
    // The time of the latest grant or revocation applied for the file and address (nullopt
    // for none, or one recorded before times were kept); `granted`: whether a grant is in force.
    static std::optional<long long> lastDecision(StorageConnection& c, long long fileId, const std::string& email,
                                                 bool& granted);
};
