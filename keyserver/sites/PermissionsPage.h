#pragma once

#include "keyserver/storage/KeyStore.h"

#include <string>
#include <vector>

// The portal's permissions page of one file, for its signed-in owner: who may open it (with a
// revoke button per address), what revocation cannot do, and the file's access log a page at
// a time. Every outside text is escaped. Forms carry the session's form token.
class PermissionsPage {
public:
    static constexpr long long logPageSize = 25;

    struct Content {
        FileRecord file;
        std::vector<PermissionRecord> grantees;
        std::vector<AccessRecord> log; // one page, newest first
        long long logTotal = 0;
        long long logOffset = 0;
        long long now = 0; // seconds since the epoch, to tell expired grants
        std::string formToken;
        std::string notice; // a line shown above the list (after a revocation)
    };

    static std::string page(const Content& content);
    // Asks before revoking `email`'s access; the form posts the revocation with confirm=yes.
    static std::string confirmation(const FileRecord& file, const std::string& email, const std::string& formToken);
    // The sign-in form that leads to the permissions page of `guid` (empty: none), carrying
    // `formToken` (the browser's pre-session token).
    static std::string signIn(const std::string& guid, const std::string& formToken,
                              const std::string& error = std::string());
    // What revocation does and does not do, as the page and the confirmation say it.
    static const char* limitNote();
};
