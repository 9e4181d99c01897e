#pragma once

#include "keyserver/storage/EngineStatement.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class StorageConnection;

// A prepared statement on either storage engine. SQL is written once for both: positional
// parameters `?` or `?N` (1-based), bound only through bind(); outside input never becomes
// SQL text.
class StorageStatement {
public:
    using Kind = EngineStatement::Kind;

    StorageStatement(StorageConnection& connection, const std::string& sql);

    StorageStatement& bind(int index, long long value) { return s->bind(index, value), *this; }
    StorageStatement& bind(int index, const std::string& text) { return s->bind(index, text), *this; }
    StorageStatement& bindBlob(int index, const std::string& bytes) { return s->bindBlob(index, bytes), *this; }
    StorageStatement& bindNull(int index) { return s->bindNull(index), *this; }
    StorageStatement& bind(int index, const std::optional<std::string>& text)
    {
        return text ? bind(index, *text) : bindNull(index);
    }
    StorageStatement& bind(int index, std::optional<long long> value)
    {
        return value ? bind(index, *value) : bindNull(index);
    }

    // Runs the statement on the first call and advances to the next row; false when there
    // are no more rows.
    bool step() { return s->step(); }
    // Runs a statement that returns no rows; the number of rows it changed.
    long long run() { return s->run(); }

    long long integer(int column) const { return s->integer(column); }
    std::string text(int column) const { return s->text(column); }
    std::optional<std::string> optionalText(int column) const
    {
        return isNull(column) ? std::nullopt : std::optional<std::string>(text(column));
    }
    std::optional<long long> optionalInteger(int column) const
    {
        return isNull(column) ? std::nullopt : std::optional<long long>(integer(column));
    }
    // Raw bytes of a blob column.
    std::string blob(int column) const { return s->blob(column); }
    bool isNull(int column) const { return s->isNull(column); }

    // The result's columns (after step()).
    int columnCount() const { return s->columnCount(); }
    std::string columnName(int column) const { return s->columnName(column); }
    Kind columnKind(int column) const { return s->columnKind(column); }

    // The first row made into a value by `read(statement)`; nothing when there is no row.
    template <class Read> auto firstRow(Read read) -> std::optional<decltype(read(*this))>
    {
        if (!step())
            return std::nullopt;
        return read(*this);
    }
    // Every row made into a value by `read(statement)`.
    template <class Read> auto rows(Read read) -> std::vector<decltype(read(*this))>
    {
        std::vector<decltype(read(*this))> values;
        while (step())
            values.push_back(read(*this));
        return values;
    }

private:
    std::unique_ptr<EngineStatement> s;
};
