/*
 * Converts bytes to and from text through Crypto++ filter chains that write into a local string.
 */
#include "pre/TextEncoding.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

namespace {

std::string runThrough(const std::string& input, CryptoPP::BufferedTransformation* filter, std::string& output)
{
    // With pumpAll set, the source takes ownership of the filter chain and pushes all input
    // through it, ending the message, before the constructor returns, so output is complete here.
    CryptoPP::StringSource source(input, true, filter);
    return output;
}

} // namespace

std::string base64Encode(const std::string& data)
{
    std::string out;
    return runThrough(data, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false), out);
}

std::string base64Decode(const std::string& text)
{
    std::string out;
    return runThrough(text, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)), out);
}

std::string base64UrlEncode(const std::string& data)
{
    std::string out;
    return runThrough(data, new CryptoPP::Base64URLEncoder(new CryptoPP::StringSink(out), false), out);
}

std::string hexEncode(const std::string& data)
{
    std::string out;
    return runThrough(data, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), false), out);
}
