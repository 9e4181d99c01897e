/*
 * Holds two atomic flags and converts them to and from a small JSON-like text by string building
 * and regular-expression search, not a JSON parser. Serialize() writes each flag as a quoted
 * digit; Deserialize() applies only the keys it finds.
 */
#include "config/Settings.h"

#include <regex>

namespace {

// Registers Settings with Qt's meta-type system at static initialization, so copies can travel
// through queued signal connections and QVariant.
const int settingsTypeId = qRegisterMetaType<Settings>("Settings");

// First occurrence of "key":"<digits>"; the last digit decides. No match, or
// no digit between the quotes, keeps the current value.
void applyKey(const std::string& text, const std::regex& pattern, std::atomic<bool>& flag)
{
    std::smatch match;
    if (!std::regex_search(text, match, pattern))
        return;
    const std::string found = match.str(0);
    // The character before the closing quote: for "10" it is '0' (false); for an empty "" it is
    // the quote itself, so the flag is kept.
    const char digit = found[found.size() - 2];
    if (digit >= '0' && digit <= '9')
        flag = (digit - '0') != 0;
}

} // namespace

Settings::Settings()
    : QObject(nullptr)
{
    (void)settingsTypeId;
}

// QObject cannot be copied, so a copy is a new parentless QObject holding only the two flag values
// read with load().
Settings::Settings(const Settings& other)
    : QObject(nullptr)
    , deleteAfterEncrypt(other.deleteAfterEncrypt.load())
    , deleteAfterDecrypt(other.deleteAfterDecrypt.load())
{
}

Settings& Settings::operator=(const Settings& other)
{
    deleteAfterEncrypt = other.deleteAfterEncrypt.load();
    deleteAfterDecrypt = other.deleteAfterDecrypt.load();
    return *this;
}

bool Settings::DeleteAfterEncrypt() const
{
    return deleteAfterEncrypt;
}

bool Settings::DeleteAfterDecrypt() const
{
    return deleteAfterDecrypt;
}

void Settings::SetDeleteAfterEncrypt(int state)
{
    deleteAfterEncrypt = state != 0;
}

void Settings::SetDeleteAfterDecrypt(int state)
{
    deleteAfterDecrypt = state != 0;
}

std::string Settings::Serialize() const
{
    return std::string("{\"deleteAfterEncrypt\":\"") + (deleteAfterEncrypt ? '1' : '0') +
        "\",\"deleteAfterDecrypt\":\"" + (deleteAfterDecrypt ? '1' : '0') + "\"}";
}

void Settings::Deserialize(const std::string& text)
{
    static const std::regex encryptPattern("\"deleteAfterEncrypt\":\"\\d*\"", std::regex::ECMAScript);
    static const std::regex decryptPattern("\"deleteAfterDecrypt\":\"\\d*\"", std::regex::ECMAScript);
    applyKey(text, encryptPattern, deleteAfterEncrypt);
    applyKey(text, decryptPattern, deleteAfterDecrypt);
}
