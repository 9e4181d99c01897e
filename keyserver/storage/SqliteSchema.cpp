#include "keyserver/storage/SqliteSchema.h"

#include "keyserver/storage/CanonicalAddresses.h"
#include "keyserver/storage/StorageStatement.h"

#include <stdexcept>
#include <string>

namespace {
const char* const schemaV1 = R"SQL(
CREATE TABLE users(
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL,
  verified INTEGER NOT NULL DEFAULT 0,
  password_verifier BLOB NOT NULL,
  password_salt BLOB NOT NULL,
  password_iterations INTEGER NOT NULL,
  salt TEXT, seed TEXT, master_key TEXT, main_public_key TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE TABLE verification_tokens(
  token_hash BLOB PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE);
CREATE TABLE api_keys(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  key_hash BLOB NOT NULL UNIQUE,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE INDEX api_keys_user ON api_keys(user_id);
CREATE TABLE files(
  id INTEGER PRIMARY KEY,
  guid TEXT NOT NULL UNIQUE,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL, path TEXT NOT NULL, key_hash TEXT NOT NULL, digest TEXT NOT NULL,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE TABLE permissions(
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  email TEXT NOT NULL COLLATE NOCASE,
  notes TEXT NOT NULL DEFAULT '',
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  UNIQUE(file_id, email));
CREATE TABLE contacts(
  id INTEGER PRIMARY KEY,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  recipient_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  proxy_key TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  UNIQUE(owner_id, recipient_id));
CREATE TABLE notifications(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  action_type TEXT NOT NULL,
  contact_id INTEGER NOT NULL REFERENCES contacts(id) ON DELETE CASCADE,
  is_done INTEGER NOT NULL DEFAULT 0,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE INDEX notifications_user ON notifications(user_id, is_done);
CREATE TABLE invitations(
  id INTEGER PRIMARY KEY,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  email TEXT NOT NULL COLLATE NOCASE,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  UNIQUE(owner_id, email));
CREATE INDEX invitations_email ON invitations(email);
)SQL";

// Version 2: an address no longer belongs to the first sign-up (only verified accounts are
// unique), API keys expire after a time without use instead of by count, earlier key material
// is kept, and e-mail waits in an outbox. The users table is rebuilt to drop its UNIQUE
// constraint (run with foreign keys off, so nothing cascades).
const char* const schemaV2 = R"SQL(
CREATE TABLE users_v2(
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL COLLATE NOCASE,
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL,
  verified INTEGER NOT NULL DEFAULT 0,
  password_verifier BLOB NOT NULL,
  password_salt BLOB NOT NULL,
  password_iterations INTEGER NOT NULL,
  salt TEXT, seed TEXT, master_key TEXT, main_public_key TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  signed_up INTEGER NOT NULL DEFAULT 0);
INSERT INTO users_v2(id, email, first_name, last_name, verified, password_verifier, password_salt,
                     password_iterations, salt, seed, master_key, main_public_key, created, signed_up)
  SELECT id, email, first_name, last_name, verified, password_verifier, password_salt, password_iterations,
         salt, seed, master_key, main_public_key, created, coalesce(CAST(strftime('%s', created) AS INTEGER), 0)
  FROM users;
DROP TABLE users;
ALTER TABLE users_v2 RENAME TO users;
CREATE UNIQUE INDEX users_verified_email ON users(email) WHERE verified = 1;
CREATE INDEX users_email ON users(email);
ALTER TABLE api_keys ADD COLUMN last_used INTEGER NOT NULL DEFAULT 0;
UPDATE api_keys SET last_used = coalesce(CAST(strftime('%s', created) AS INTEGER), 0);
CREATE TABLE key_history(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  password_verifier BLOB NOT NULL,
  password_salt BLOB NOT NULL,
  password_iterations INTEGER NOT NULL,
  salt TEXT, seed TEXT, master_key TEXT, main_public_key TEXT,
  replaced TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE INDEX key_history_user ON key_history(user_id);
CREATE TABLE mail_outbox(
  id INTEGER PRIMARY KEY,
  recipient TEXT NOT NULL,
  subject TEXT NOT NULL,
  body TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  next_attempt INTEGER NOT NULL,
  last_error TEXT,
  state TEXT NOT NULL DEFAULT 'waiting',
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE INDEX mail_outbox_due ON mail_outbox(state, next_attempt);
)SQL";

// Version 3: grants may expire and be revoked by the owner (the row stays, so a refusal can
// say why), and every re-encryption asked for a file is logged with its outcome.
const char* const schemaV3 = R"SQL(
ALTER TABLE permissions ADD COLUMN expires INTEGER;
ALTER TABLE permissions ADD COLUMN revoked INTEGER;
CREATE TABLE access_log(
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  email TEXT NOT NULL COLLATE NOCASE,
  attempted INTEGER NOT NULL,
  outcome TEXT NOT NULL);
CREATE INDEX access_log_file ON access_log(file_id, id);
CREATE INDEX access_log_opened ON access_log(file_id, email, outcome);
)SQL";

// Version 4: a requester's repeated attempts with the same outcome are counted in one row of
// the access log (from its first to its latest attempt) instead of a row each; the invitation
// mails sent, kept until their address signs up (one per address, a daily limit per owner);
// the devices that signed in to an account before (their password budget is their own).
const char* const schemaV4 = R"SQL(
ALTER TABLE access_log ADD COLUMN first_attempted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE access_log ADD COLUMN attempts INTEGER NOT NULL DEFAULT 1;
UPDATE access_log SET first_attempted = attempted;
CREATE INDEX access_log_recent ON access_log(file_id, attempted, id);
CREATE INDEX access_log_requester ON access_log(file_id, email, id);
CREATE TABLE invitations_sent(
  id INTEGER PRIMARY KEY,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  email TEXT NOT NULL COLLATE NOCASE,
  sent INTEGER NOT NULL);
CREATE INDEX invitations_sent_email ON invitations_sent(email);
CREATE INDEX invitations_sent_owner ON invitations_sent(owner_id, sent);
CREATE TABLE device_tokens(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  token_hash BLOB NOT NULL UNIQUE,
  last_used INTEGER NOT NULL);
CREATE INDEX device_tokens_user ON device_tokens(user_id, last_used);
)SQL";

// Version 5: the time (milliseconds since the epoch, the owner's clock) of the latest grant or
// revocation applied for a file and address; an older one arriving later from a device's
// queue is not applied over it.
const char* const schemaV5 = R"SQL(
ALTER TABLE permissions ADD COLUMN decided INTEGER;
)SQL";

// Version 6: whether a file was registered with a proof that its owner made its capsule.
const char* const schemaV6 = R"SQL(
ALTER TABLE files ADD COLUMN proved INTEGER NOT NULL DEFAULT 0;
)SQL";
} // namespace

void SqliteSchema::migrate(StorageConnection& c, int version)
{
    long long current = 0;
    {
        StorageStatement version(c, "PRAGMA user_version");
        version.step();
        current = version.integer(0);
    }
    if (current == version)
        return;
    if (current > version)
        throw std::runtime_error("the database was written by a newer key server (schema version " +
                                 std::to_string(current) + ")");
    // Rebuilding a table that others reference needs foreign keys off (outside the transaction).
    c.execute("PRAGMA foreign_keys = OFF");
    try {
        c.begin();
        if (current < 1)
            c.execute(schemaV1);
        if (current < 2)
            c.execute(schemaV2);
        if (current < 3)
            c.execute(schemaV3);
        if (current < 4) {
            c.execute(schemaV4);
            CanonicalAddresses::apply(c);
        }
        if (current < 5)
            c.execute(schemaV5);
        if (current < 6)
            c.execute(schemaV6);
        {
            StorageStatement check(c, "PRAGMA foreign_key_check");
            if (check.step())
                throw std::runtime_error("the database has broken references; it was not upgraded");
        }
        c.execute("PRAGMA user_version = " + std::to_string(version));
        c.commit();
    } catch (...) {
        c.rollback();
        c.execute("PRAGMA foreign_keys = ON");
        throw;
    }
    c.execute("PRAGMA foreign_keys = ON");
}
