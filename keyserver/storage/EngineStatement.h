#pragma once

#include <string>

// What a storage engine implements for one prepared statement (SQLite, PostgreSQL);
// StorageStatement is what the rest of the server uses.
class EngineStatement {
public:
    // The declared type of a result column, as the engine reports it.
    enum class Kind { Integer, Text, Blob };

    virtual ~EngineStatement() = default;
    virtual void bind(int index, long long value) = 0;
    virtual void bind(int index, const std::string& text) = 0;
    virtual void bindBlob(int index, const std::string& bytes) = 0;
    virtual void bindNull(int index) = 0;
    virtual bool step() = 0;
    virtual long long run() = 0;
    virtual long long integer(int column) const = 0;
    virtual std::string text(int column) const = 0;
    virtual std::string blob(int column) const = 0;
    virtual bool isNull(int column) const = 0;
    virtual int columnCount() const = 0;
    virtual std::string columnName(int column) const = 0;
    virtual Kind columnKind(int column) const = 0;
};
