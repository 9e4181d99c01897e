#pragma once

#include <boost/property_tree/ptree.hpp>

#include <string>
#include <unordered_map>
#include <utility>

// The protected configuration file localconfig.ini: remembered accounts and the
// names of the command channel's shared-memory objects. Loaded at construction
// (falling back to built-in defaults on any problem) and written back, protected
// for the current user, at destruction. Between processes the last writer wins.
class LocalConfig {
public:
    // Uses InstallationDirectory() + "localconfig.ini".
    LocalConfig();
    // Uses the given file.
    explicit LocalConfig(std::string filePath);
    ~LocalConfig();

    LocalConfig(const LocalConfig&) = delete;
    LocalConfig& operator=(const LocalConfig&) = delete;

    // The most recently remembered account as loaded (empty when none).
    std::pair<std::string, std::string> LastUser() const;
    // Remembered accounts: user name -> password.
    const std::unordered_map<std::string, std::string>& Users() const;
    // Remembers an account in memory; the file is written at destruction.
    // Returns false, changing nothing, for a name or password the file cannot
    // keep exactly (a line break, or blanks at either end).
    bool RememberUser(const std::string& user, const std::string& password);

    int SharedMemSize() const;
    std::string SharedMemName() const;
    std::string CommandVectorName() const;

    const std::string& FilePath() const { return path; }

    // The configuration used when the file cannot be read.
    static std::string DefaultText();
    static const char* const DefaultApiHost;

private:
    void load();
    void parse(const std::string& iniText);
    void save() const;

    std::string path;
    boost::property_tree::ptree tree;
    std::string lastUser;
    std::string lastPassword;
    std::unordered_map<std::string, std::string> users;
    std::string apiUrl;
    std::string currentStyle;
    int sharedMemSize = 0;
    std::string sharedMemName;
    std::string crashIndicatorName;
    std::string runningIndicatorName;
    std::string commandVectorName;
};
