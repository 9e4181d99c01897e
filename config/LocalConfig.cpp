/*
 * Keeps the protected INI configuration as a property tree plus typed copies of its values. The
 * constructor reads the file, removes its platform data protection and parses it; any failure, a
 * missing key included, replaces everything with DefaultText(). RememberUser() edits both the tree
 * and the users map, and the destructor writes the tree back through protectData(), writing
 * nothing when protection fails.
 */
#include "config/LocalConfig.h"

#include "config/InstallationDirectory.h"
#include "platform/DataProtection.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <boost/property_tree/ini_parser.hpp>

#include <sstream>
#include <stdexcept>

namespace pt = boost::property_tree;

const char* const LocalConfig::DefaultApiHost = "api.velmora.app";

namespace {

// Keys of numbered entries: index 0 holds the last account, 1 to users.count the accounts
// themselves.
std::string userKey(int index)
{
    return "users.user" + std::to_string(index);
}

std::string passwordKey(int index)
{
    return "users.password" + std::to_string(index);
}

bool isIniBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The INI format trims values and ends them at a line break; such values would
// come back different, or break the whole file.
bool storableValue(const std::string& value)
{
    if (value.find_first_of("\r\n") != std::string::npos)
        return false;
    // An empty value passes; otherwise neither end may be blank, so " bob" or "bob\t" is refused
    // while "b o b" is kept.
    return value.empty() || (!isIniBlank(value.front()) && !isIniBlank(value.back()));
}

} // namespace

LocalConfig::LocalConfig()
    : LocalConfig(platform::joinPath(InstallationDirectory(), "localconfig.ini"))
{
}

LocalConfig::LocalConfig(std::string filePath)
    : path(std::move(filePath))
{
    load();
}

LocalConfig::~LocalConfig()
{
    save();
}

std::string LocalConfig::DefaultText()
{
    // Every key parse() reads with get<> must appear here, spelled as parse spells it; otherwise
    // parsing this fallback throws from load()'s handler and the constructor fails.
    return std::string("[users]\n"
                       "count = 0\n"
                       "[style]\n"
                       "currentsty = blue.css\n"
                       "[urls]\n"
                       "apiurl = ") +
        DefaultApiHost +
        "\n"
        "[programconfigs]\n"
        "sharedmemsize = 10240\n"
        "sharedmemname = _ynpimlrchugknkertnjk_xyw_wdevyv_frd\n"
        "isrunningidicatorname = _gd_S_I_R\n"
        "crushedindicatorname = _gszgjshlsavfmnsqujce_crushed\n"
        "commandVectorName=_tjvvsnkvijxyhqabvqjv_kvp_urtadwf_wibzeb";
}

void LocalConfig::load()
{
    try {
        const auto blob = platform::readFile(path);
        if (!blob)
            throw std::runtime_error("no configuration file");
        const auto text = platform::unprotectData(*blob);
        if (!text)
            throw std::runtime_error("configuration cannot be unprotected");
        // parse() throws on malformed INI, a missing key, or a negative or non-numeric count, and
        // each of these leads to the defaults too.
        parse(*text);
    } catch (...) {
        // Any problem: the built-in configuration, silently.
        parse(DefaultText());
    }
}

void LocalConfig::parse(const std::string& iniText)
{
    pt::ptree parsed;
    std::istringstream in(iniText);
    pt::read_ini(in, parsed);

    std::string loadedLastUser;
    std::string loadedLastPassword;
    std::unordered_map<std::string, std::string> loadedUsers;
    // get<> without a default throws when a key is missing or does not convert, which load() turns
    // into the defaults.
    const int count = parsed.get<int>("users.count");
    if (count < 0)
        throw std::runtime_error("negative account count");
    // With count 2 and entries 0 bob/p0, 1 alice/pa, 2 bob/pb, users becomes {bob: p0, alice: pa},
    // since emplace ignores a name already present; entries 0 to count must all exist.
    if (count > 0) {
        loadedLastUser = parsed.get<std::string>(userKey(0));
        loadedLastPassword = parsed.get<std::string>(passwordKey(0));
        // Entry 0 first: a name found again later keeps its entry-0 password.
        for (int i = 0; i <= count; ++i)
            loadedUsers.emplace(parsed.get<std::string>(userKey(i)), parsed.get<std::string>(passwordKey(i)));
    }

    const auto style = parsed.get<std::string>("style.currentsty");
    const auto api = parsed.get<std::string>("urls.apiurl");
    const auto memSize = parsed.get<int>("programconfigs.sharedmemsize");
    const auto memName = parsed.get<std::string>("programconfigs.sharedmemname");
    const auto crashName = parsed.get<std::string>("programconfigs.crushedindicatorname");
    const auto runningName = parsed.get<std::string>("programconfigs.isrunningidicatorname");
    const auto vectorName = parsed.get<std::string>("programconfigs.commandVectorName");

    // Commit point: no member changes until every read above has succeeded, so a failing file
    // never leaves a half-loaded object.
    tree.swap(parsed);
    lastUser = std::move(loadedLastUser);
    lastPassword = std::move(loadedLastPassword);
    users.swap(loadedUsers);
    currentStyle = style;
    apiUrl = api;
    sharedMemSize = memSize;
    sharedMemName = memName;
    crashIndicatorName = crashName;
    runningIndicatorName = runningName;
    commandVectorName = vectorName;
}

void LocalConfig::save() const
{
    try {
        std::ostringstream out;
        // The whole tree is written, including the edits RememberUser made since loading.
        pt::write_ini(out, tree);
        const auto blob = platform::protectData(out.str());
        // Without protection nothing is written: passwords never reach the disk in clear.
        if (blob)
            platform::writeFileAtomically(path, *blob, true);
    } catch (...) {
        // Saving is best effort; this run's changes are lost.
    }
}

std::pair<std::string, std::string> LocalConfig::LastUser() const
{
    return {lastUser, lastPassword};
}

const std::unordered_map<std::string, std::string>& LocalConfig::Users() const
{
    return users;
}

bool LocalConfig::RememberUser(const std::string& user, const std::string& password)
{
    if (!storableValue(user) || !storableValue(password))
        return false;
    const auto known = users.find(user);
    if (known != users.end()) {
        if (known->second != password) {
            // A known name with a new password updates every numbered entry carrying that name,
            // since the file may list it more than once.
            const int count = tree.get<int>("users.count", 0);
            for (int i = 1; i <= count; ++i) {
                if (tree.get<std::string>(userKey(i), "") == user)
                    tree.put(passwordKey(i), password);
            }
        }
    } else {
        // A new name is appended: with count 2 it becomes user3/password3 and count becomes 3.
        const int count = tree.get<int>("users.count", 0) + 1;
        tree.put("users.count", count);
        tree.put(userKey(count), user);
        tree.put(passwordKey(count), password);
    }
    // Entry 0 and the map always take the newest account, while lastUser and lastPassword keep
    // what was loaded.
    users[user] = password;
    tree.put(userKey(0), user);
    tree.put(passwordKey(0), password);
    return true;
}

int LocalConfig::SharedMemSize() const
{
    return sharedMemSize;
}

std::string LocalConfig::SharedMemName() const
{
    return sharedMemName;
}

std::string LocalConfig::CommandVectorName() const
{
    return commandVectorName;
}
