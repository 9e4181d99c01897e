#pragma once

#include "keyserver/storage/StorageConnection.h"

// The key store's tables on SQLite, with the steps that bring a database of an older version
// (PRAGMA user_version) up to date. The same tables, columns and meaning as PostgresSchema.
namespace SqliteSchema {
// Creates or upgrades the schema to `version` in one transaction (foreign keys off while it
// runs, checked before it commits); throws std::runtime_error for a database of a newer
// version or one with broken references.
void migrate(StorageConnection& c, int version);
} // namespace SqliteSchema
