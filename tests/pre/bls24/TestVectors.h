#pragma once

#include <boost/property_tree/ptree.hpp>
#include <string>

// The reference vectors of tests/data/pre-vectors.json and hexadecimal helpers.
class TestVectors {
 public:
  static const boost::property_tree::ptree& get();
  static std::string text(const std::string& path);
  static std::string bytes(const std::string& path);  // hexadecimal field decoded
};

std::string fromHex(const std::string& hex);
std::string toHex(const std::string& bytes);
