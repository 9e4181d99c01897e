#pragma once

#include <cstddef>
#include <string>

// Where the server keeps its data ([storage] of the configuration).
struct StorageSettings {
    std::string databaseFile; // the SQLite file; empty on PostgreSQL
    std::string storageUrl; // what KeyStore opens; empty: databaseFile
    std::size_t storageConnections = 0; // 0: the engine's default

    // The storage URL the server opens.
    std::string storage() const { return storageUrl.empty() ? databaseFile : storageUrl; }
};
