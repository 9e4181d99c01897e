/*
 * Rewrites the email column of users, permissions, invitations and access_log into
 * EmailAddress::canonical form, one table at a time, on the caller's connection. Each Column pairs
 * a table with a query that finds another row whose distinctness the rewrite would break.
 * access_log has no such query, so its rows are always rewritten.
 */
#include "keyserver/storage/CanonicalAddresses.h"

#include "keyserver/storage/StorageStatement.h"
#include "text/EmailAddress.h"

#include <string>
#include <utility>
#include <vector>

void CanonicalAddresses::apply(StorageConnection& c)
{
    struct Column {
        const char* table;
        const char* clash; // ?1: the new text, ?2: the row's id
    };
    const Column columns[] = {
        {"users",
         "SELECT 1 FROM users o JOIN users r ON r.id = ?2 WHERE o.email = ?1 AND o.id <> ?2 "
         "AND o.verified = 1 AND r.verified = 1"},
        {"permissions",
         "SELECT 1 FROM permissions o JOIN permissions r ON r.id = ?2 WHERE o.email = ?1 "
         "AND o.id <> ?2 AND o.file_id = r.file_id"},
        {"invitations",
         "SELECT 1 FROM invitations o JOIN invitations r ON r.id = ?2 WHERE o.email = ?1 "
         "AND o.id <> ?2 AND o.owner_id = r.owner_id"},
        {"access_log", nullptr},
    };
    for (const auto& column : columns) {
        std::vector<std::pair<long long, std::string>> rows;
        {
            StorageStatement all(c, std::string("SELECT id, email FROM ") + column.table);
            while (all.step())
                rows.emplace_back(all.integer(0), all.text(1));
        }
        for (const auto& [id, email] : rows) {
            const std::string canonical = EmailAddress::canonical(email);
            // An address with no canonical form, or already in that form, is left alone.
            if (canonical.empty() || canonical == email)
                continue;
            if (column.clash) {
                StorageStatement clash(c, column.clash);
                if (clash.bind(1, canonical).bind(2, id).step())
                    continue;
            }
            StorageStatement update(c, std::string("UPDATE ") + column.table + " SET email = ?1 WHERE id = ?2");
            update.bind(1, canonical).bind(2, id).run();
        }
    }
}
