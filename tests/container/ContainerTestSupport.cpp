/*
 * Loads the JSON test vectors once and lets tests fetch a string from them by a slash-separated
 * path, either as text or as bytes decoded from hexadecimal.
 */
#include "ContainerTestSupport.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

const web::json::value& vectors()
{
    // The lambda runs only on the first call; if it throws, the static stays uninitialised and the
    // next call tries the file again.
    static const web::json::value loaded = [] {
        std::ifstream in(std::string(VELMORA_TEST_DATA_DIR) + "/pre-vectors.json");
        if (!in)
            throw std::runtime_error("cannot open pre-vectors.json");
        std::stringstream text;
        text << in.rdbuf();
        return web::json::value::parse(text.str());
    }();
    return loaded;
}

} // namespace

std::string preVectorText(const std::string& path)
{
    const web::json::value* node = &vectors();
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/'))
        node = node->is_array() ? &node->at(static_cast<std::size_t>(std::stoul(part))) : &node->at(part);
    return node->as_string();
}

std::string preVectorBytes(const std::string& path)
{
    const std::string hex = preVectorText(path);
    std::string out;
    // Two hex digits make one byte, so "0aff" gives 0x0a and 0xff. An odd last digit is dropped,
    // and a pair that is not hex makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}
