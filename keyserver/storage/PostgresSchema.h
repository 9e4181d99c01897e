#pragma once

#include "keyserver/storage/StorageConnection.h"

#include <vector>

// The key store's tables on PostgreSQL, as numbered steps: a database at version N gets the
// steps above N, in order, in one transaction. The same tables, columns and meaning as the
// SQLite schema of that version; e-mail addresses compare without regard to case there and
// here (a nondeterministic ICU collation).
namespace PostgresSchema {
struct Step {
    int version;
    const char* sql;
};
const std::vector<Step>& steps();
// Creates or upgrades the schema to `version` in one transaction; instances starting together
// upgrade one after the other (an advisory lock). Throws std::runtime_error for a database of a
// newer version.
void migrate(StorageConnection& c, int version);
} // namespace PostgresSchema
