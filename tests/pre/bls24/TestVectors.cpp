/*
 * Loads the reference vectors JSON from the test data directory once, on first use, into a static
 * property tree; text reads a string field by dotted path, and bytes decodes that field from
 * hexadecimal.
 */
#include "tests/pre/bls24/TestVectors.h"

#include <boost/property_tree/json_parser.hpp>
#include <stdexcept>

const boost::property_tree::ptree& TestVectors::get()
{
    static const boost::property_tree::ptree tree = [] {
        boost::property_tree::ptree t;
        boost::property_tree::read_json(std::string(VELMORA_TEST_DATA_DIR) + "/pre-vectors.json", t);
        return t;
    }();
    return tree;
}

std::string TestVectors::text(const std::string& path)
{
    return get().get<std::string>(path);
}

std::string TestVectors::bytes(const std::string& path)
{
    return fromHex(text(path));
}
