/*
 * Builds the store's record types from statement rows whose column order each query fixes.
 * readUser puts the shared user column list in front of a caller's WHERE clause and binds that
 * clause's single parameter. readUsers runs the same clause over ids only, then reads each account
 * by id through readUser.
 */
#include "keyserver/storage/StoreRows.h"

namespace {
// The trailing space lets a WHERE clause be appended directly; columns 5 onward are the credential
// block readCredentials expects.
const char* const userColumns = "SELECT id, email, first_name, last_name, verified, password_verifier, password_salt, "
                                "password_iterations, salt, seed, master_key, main_public_key FROM users ";

// A row of userColumns.
UserRecord userFrom(const StorageStatement& s)
{
    UserRecord u;
    u.id = s.integer(0);
    u.email = s.text(1);
    u.firstName = s.text(2);
    u.lastName = s.text(3);
    u.verified = s.integer(4) != 0;
    // Columns 5 to 11: verifier, its salt, iterations, then the four optional key texts.
    StoreRows::readCredentials(s, 5, u);
    return u;
}
} // namespace

std::vector<long long> StoreRows::integerColumn(StorageStatement& s)
{
    return s.rows([](const StorageStatement& row) { return row.integer(0); });
}

FileRecord StoreRows::fileFrom(const StorageStatement& s)
{
    FileRecord f;
    f.id = s.integer(0);
    f.guid = s.text(1);
    f.ownerId = s.integer(2);
    f.name = s.text(3);
    f.path = s.text(4);
    f.keyHash = s.text(5);
    f.digest = s.text(6);
    f.created = s.text(7);
    f.proved = s.integer(8) != 0;
    return f;
}

NotificationRecord StoreRows::notificationFrom(const StorageStatement& s)
{
    NotificationRecord n;
    n.id = s.integer(0);
    n.actionType = s.text(1);
    n.done = s.integer(2) != 0;
    n.created = s.text(3);
    n.contactId = s.integer(4);
    n.recipientEmail = s.text(5);
    n.recipientFirstName = s.text(6);
    n.recipientLastName = s.text(7);
    n.recipientPublicKey = s.text(8);
    return n;
}

std::optional<UserRecord> StoreRows::readUser(StorageConnection& c, const char* where, const std::string* text,
                                              long long number)
{
    StorageStatement s(c, (std::string(userColumns) + where).c_str());
    // The clause must use parameter 1, bound to the text when one is given and to the number
    // otherwise.
    if (text)
        s.bind(1, *text);
    else
        s.bind(1, number);
    // Only the first row is mapped; nothing when no row matches.
    return s.firstRow(userFrom);
}

std::vector<UserRecord> StoreRows::readUsers(StorageConnection& c, const char* where, const std::string& text)
{
    std::vector<UserRecord> users;
    StorageStatement ids(c, (std::string("SELECT id FROM users ") + where).c_str());
    ids.bind(1, text);
    for (long long id : integerColumn(ids))
        if (auto user = readUser(c, "WHERE id = ?", nullptr, id))
            users.push_back(std::move(*user));
    return users;
}
