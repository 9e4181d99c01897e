#include "tests/pre/bls24/TestVectors.h"

#include <boost/property_tree/json_parser.hpp>
#include <stdexcept>

const boost::property_tree::ptree& TestVectors::get() {
  static const boost::property_tree::ptree tree = [] {
    boost::property_tree::ptree t;
    boost::property_tree::read_json(std::string(VELMORA_TEST_DATA_DIR) + "/pre-vectors.json", t);
    return t;
  }();
  return tree;
}

std::string TestVectors::text(const std::string& path) { return get().get<std::string>(path); }

std::string TestVectors::bytes(const std::string& path) { return fromHex(text(path)); }

std::string fromHex(const std::string& hex) {
  if (hex.size() % 2) throw std::invalid_argument("odd hex length");
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}
