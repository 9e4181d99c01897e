#pragma once

#include "tests/support/TestBytes.h"

#include <boost/property_tree/ptree.hpp>
#include <string>

// The reference vectors of tests/data/pre-vectors.json and hexadecimal helpers.
class TestVectors {
public:
    static const boost::property_tree::ptree& get();
    static std::string text(const std::string& path);
    static std::string bytes(const std::string& path); // hexadecimal field decoded
};
