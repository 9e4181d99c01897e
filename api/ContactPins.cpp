/*
 * Keeps each account's pins of contacts' public-key fingerprints in one protected text file. Every
 * operation takes the mutex, loads the whole file, changes records in memory and saves the whole
 * file again. load unprotects the blob and parses tab-separated lines after a header, dropping any
 * line that is malformed. check pins a first key or records a differing one as offered, and accept
 * promotes the offered fingerprint to pinned. Addresses are compared in canonical form, owners as
 * exact strings.
 */
#include "api/ContactPins.h"

#include "config/InstallationDirectory.h"
#include "platform/DataProtection.h"
#include "platform/Files.h"
#include "pre/Digest.h"
#include "pre/TextEncoding.h"
#include "text/EmailAddress.h"

#include <cctype>
#include <sstream>

namespace {

// One record per line: owner, address, pinned, offered, separated by tabs. Owners and
// addresses holding a tab or a line break are never stored (check() refuses them).
constexpr char kSeparator = '\t';
// A file whose first line differs from this header loads as no records.
constexpr const char* kHeader = "velmora-contact-keys 1";

bool storable(const std::string& text)
{
    // Empty text is refused as well, so every stored owner, address and pin has content.
    return !text.empty() && text.find_first_of("\t\r\n") == std::string::npos;
}

// Addresses are compared in the form the key server stores and matches them in, so another
// spelling of a pinned address (letter case, a full-width letter, an invisible character) is
// the same contact and meets the same pin.
bool sameAddress(const std::string& a, const std::string& b)
{
    const std::string canonical = EmailAddress::canonical(a);
    // An address without a canonical form matches nothing, not even itself.
    return !canonical.empty() && canonical == EmailAddress::canonical(b);
}

// The owner "login apiBase" with its login in canonical form; older files kept the login as
// typed.
std::string canonicalOwner(const std::string& owner)
{
    const auto blank = owner.find(' ');
    if (blank == std::string::npos)
        return owner;
    return EmailAddress::canonical(owner.substr(0, blank)) + owner.substr(blank);
}

} // namespace

ContactPins::ContactPins(std::string path)
    : filePath(path.empty() ? InstallationDirectory() + "contactKeys.dat" : std::move(path))
{
}

std::string ContactPins::owner(const std::string& login, const std::string& apiBase)
{
    return EmailAddress::canonical(login) + " " + apiBase;
}

std::string ContactPins::fingerprint(const std::string& publicKeyBytes)
{
    // A SHA-256 gives 64 hex digits, grouped here as 16 upper-case groups of four separated by
    // single spaces.
    const std::string hex = hexEncode(sha256(publicKeyBytes));
    std::string grouped;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            grouped += ' ';
        grouped += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    }
    return grouped;
}

std::vector<ContactPins::Record> ContactPins::load() const
{
    std::vector<Record> records;
    const auto blob = platform::readFile(filePath);
    if (!blob)
        return records;
    // A blob that cannot be unprotected for the current user loads as empty.
    const auto text = platform::unprotectData(*blob);
    if (!text)
        return records;
    std::istringstream lines(*text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeader)
        return records;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::string::size_type start = 0;
        for (;;) {
            const auto end = line.find(kSeparator, start);
            // Splits at every tab and keeps empty fields, so a line with an empty offered field
            // still has four fields.
            fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        // Owner, address and pinned must be non-empty; only offered may be empty.
        if (fields.size() == 4 && storable(fields[0]) && storable(fields[1]) && storable(fields[2]))
            records.push_back({canonicalOwner(fields[0]), {fields[1], fields[2], fields[3]}});
    }
    return records;
}

bool ContactPins::save(const std::vector<Record>& records) const
{
    std::string text = std::string(kHeader) + "\n";
    for (const auto& r : records)
        text +=
            r.owner + kSeparator + r.entry.address + kSeparator + r.entry.pinned + kSeparator + r.entry.offered + "\n";
    const auto blob = platform::protectData(text);
    // False when protecting or writing fails; check then reports a new key as Changed instead of
    // pinned.
    return blob && platform::writeFileAtomically(filePath, *blob, true);
}

ContactPins::Verdict ContactPins::check(const std::string& owner, const std::string& address,
                                        const std::string& publicKeyBytes)
{
    // Such input is never pinned and always counts as Changed.
    if (!storable(owner) || !storable(address) || EmailAddress::canonical(address).empty())
        return Verdict::Changed;
    const std::string key = fingerprint(publicKeyBytes);
    std::lock_guard<std::mutex> lock(mutex);
    // Load and save run under the lock, so concurrent changes cannot drop each other's records.
    auto records = load();
    for (auto& r : records) {
        if (r.owner != owner || !sameAddress(r.entry.address, address))
            continue;
        if (r.entry.pinned == key)
            return Verdict::Matches;
        // The file is rewritten only when the offered fingerprint changes, so repeated checks of
        // the same new key do not save again.
        if (r.entry.offered != key) {
            r.entry.offered = key;
            save(records);
        }
        return Verdict::Changed;
    }
    records.push_back({owner, {address, key, std::string()}});
    // A new address gets its key pinned and an empty offered field.
    return save(records) ? Verdict::PinnedNow : Verdict::Changed;
}

bool ContactPins::accept(const std::string& owner, const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto records = load();
    for (auto& r : records) {
        // Only an entry that has an offered key can be accepted; accepting it clears offered.
        if (r.owner != owner || !sameAddress(r.entry.address, address) || r.entry.offered.empty())
            continue;
        r.entry.pinned = r.entry.offered;
        r.entry.offered.clear();
        return save(records);
    }
    return false;
}

std::vector<ContactPins::Entry> ContactPins::entries(const std::string& owner) const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Entry> list;
    for (const auto& r : load())
        if (r.owner == owner)
            list.push_back(r.entry);
    return list;
}

std::optional<ContactPins::Entry> ContactPins::find(const std::string& owner, const std::string& address) const
{
    // Goes through entries, so the lock is taken once and each address is compared in canonical
    // form.
    for (const auto& entry : entries(owner))
        if (sameAddress(entry.address, address))
            return entry;
    return std::nullopt;
}
