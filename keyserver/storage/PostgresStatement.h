#pragma once

#include "keyserver/storage/PostgresConnection.h"
#include "keyserver/storage/EngineStatement.h"

#include <memory>
#include <string>
#include <vector>

// A statement of the PostgreSQL engine: parameters collected by bind() and sent with the
// statement when it first runs; results are read in text form (bytea decoded).
class PostgresStatement : public EngineStatement {
public:
    PostgresStatement(PostgresConnection& connection, const std::string& sql);

    void bind(int index, long long value) override;
    void bind(int index, const std::string& text) override;
    void bindBlob(int index, const std::string& bytes) override;
    void bindNull(int index) override;
    bool step() override;
    long long run() override;
    long long integer(int column) const override;
    std::string text(int column) const override;
    std::string blob(int column) const override;
    bool isNull(int column) const override;
    int columnCount() const override;
    std::string columnName(int column) const override;
    Kind columnKind(int column) const override;

private:
    struct Parameter {
        unsigned int type = 0; // 0: PostgreSQL infers it from the statement
        bool null = true;
        bool binary = false;
        std::string value;
    };
    Parameter& parameter(int index);
    void execute();
    const char* value(int column) const;

    PostgresConnection& connection;
    std::string sql;
    std::vector<Parameter> parameters;
    std::shared_ptr<pg_result> result;
    int row = -1;
};
