#pragma once

#include "tests/support/TestBytes.h"

#include <cpprest/json.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

// The reference vectors of the pairing scheme (tests/data/pre-vectors.json), loaded once.
inline const web::json::value& preVectors()
{
    static const web::json::value vectors = [] {
        std::ifstream in(std::string(VELMORA_TEST_DATA_DIR) + "/pre-vectors.json");
        if (!in)
            throw std::runtime_error("cannot open pre-vectors.json");
        std::stringstream text;
        text << in.rdbuf();
        return web::json::value::parse(text.str());
    }();
    return vectors;
}

// One field of the vectors: path "scenario/capsule", "seeds/0/a1", ...
inline const web::json::value& vectorField(const std::string& path)
{
    const web::json::value* node = &preVectors();
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (node->is_array())
            node = &node->at(static_cast<std::size_t>(std::stoul(part)));
        else
            node = &node->at(part);
    }
    return *node;
}

// A hexadecimal (or decimal) text field.
inline std::string vectorHex(const std::string& path)
{
    return vectorField(path).as_string();
}

// A length field.
inline std::size_t vectorSize(const std::string& path)
{
    return static_cast<std::size_t>(vectorField(path).as_number().to_uint64());
}

inline std::string vectorBytes(const std::string& path)
{
    return fromHex(vectorHex(path));
}
