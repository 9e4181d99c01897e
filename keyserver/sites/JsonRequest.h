#pragma once

#include <cpprest/json.h>

#include <optional>
#include <stdexcept>
#include <string>

// Reading the JSON body of a client request. Every failure carries a text meant for the
// client ("error"."text").
class JsonRequest {
public:
    static constexpr int maxNesting = 32;

    // Parses `body` as one JSON object. Throws JsonRequest::Invalid on invalid UTF-8, anything
    // but strict JSON (comments, trailing data), nesting deeper than maxNesting (the parser is
    // recursive) and anything that is not an object.
    static JsonRequest parse(const std::string& body);

    const web::json::value& value() const { return json; }
    bool has(const std::string& member) const;

    // A string member: nullopt when absent or null; throws JsonRequest::Invalid when present
    // with another type or longer than maxLength bytes.
    std::optional<std::string> optionalString(const std::string& member, std::size_t maxLength) const;
    // Like optionalString, but absence is an error too.
    std::string requiredString(const std::string& member, std::size_t maxLength) const;
    std::optional<bool> optionalBool(const std::string& member) const;

    class Invalid : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

private:
    explicit JsonRequest(web::json::value v)
        : json(std::move(v))
    {
    }
    web::json::value json;
};
