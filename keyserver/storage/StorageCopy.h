#pragma once

#include <string>
#include <vector>

// Copies a key server's data from one storage URL to another (SQLite to PostgreSQL and
// back). Both ends are brought to the current schema first; the destination must hold no
// data, and a SQLite source must exist. Every row of every table is copied with its id, in one transaction on each
// side, and the row counts of both ends are compared before the copy is committed.
class StorageCopy {
public:
    struct Table {
        std::string name;
        long long rows = 0;
    };

    // The tables and the rows copied; throws std::runtime_error (nothing is committed then).
    static std::vector<Table> copy(const std::string& fromUrl, const std::string& toUrl);
};
