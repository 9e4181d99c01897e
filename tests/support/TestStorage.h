#pragma once

#include <string>

// Which storage engine the key-server tests of this run use. ctest runs each key-server test
// program twice: as is on SQLite, and (test names ending ".postgresql") with
// VELMORA_TEST_POSTGRES_FILE naming the file where the shared test cluster
// (tests/support/postgres-cluster) wrote its URL.
namespace TestStorage {
// Whether this run is the PostgreSQL one.
bool postgres();
// A storage URL of a new, empty database: on PostgreSQL a fresh schema of the test cluster
// (stores opened on it see only their own tables); otherwise `sqliteUrl` itself.
std::string freshUrl(const std::string& sqliteUrl);
// The test cluster's own URL (for setting up several schemas by hand); "" on SQLite.
std::string clusterUrl();
// Points [storage] of the configuration file `velmora-keyserver init` wrote at freshUrl().
void useIn(const std::string& configFile);
// Runs `sql` directly on the database of the server configured by `configFile` (either
// engine), as someone in control of the server's storage could. Throws on failure.
void execute(const std::string& configFile, const std::string& sql);
} // namespace TestStorage
