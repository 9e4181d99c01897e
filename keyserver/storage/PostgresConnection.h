#pragma once

#include "keyserver/storage/StorageConnection.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

// The PostgreSQL engine over libpq: one server connection; every statement is prepared once
// per connection (named server-side statements) and executed with its parameters sent
// apart from the SQL.
class PostgresConnection : public StorageConnection {
public:
    // `url` is a libpq connection URI (postgresql://user@host:port/database?...).
    explicit PostgresConnection(const std::string& url);
    ~PostgresConnection() override;
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    Engine engine() const override { return Engine::Postgres; }
    std::unique_ptr<EngineStatement> prepare(const std::string& sql) override;
    void execute(const std::string& sql) override;
    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    bool usable() const override;

    // Runs `sql` (already in PostgreSQL's $N form) with the parameters; prepares it first on
    // this connection when it is new. Throws StorageConflict, StorageUnavailable or
    // std::runtime_error.
    struct Parameters {
        std::vector<unsigned int> types;
        std::vector<const char*> values;
        std::vector<int> lengths;
        std::vector<int> formats;
    };
    std::shared_ptr<pg_result> run(const std::string& sql, const Parameters& parameters);

    // "?" and "?N" placeholders as "$N"; quoted text is left alone.
    static std::string numberedPlaceholders(const std::string& sql);

private:
    std::shared_ptr<pg_result> checked(pg_result* result, const std::string& what);
    pg_conn* connection = nullptr;
    std::map<std::string, std::string> prepared; // SQL and parameter types -> statement name
};
