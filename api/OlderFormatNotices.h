#pragma once

#include <mutex>
#include <string>

// Remembers which ".velm" files of the older format (which cannot detect changes) the user has
// been told about, so that each file is mentioned once, not at every opening. Kept as one file
// id per line in a file readable by the user only. Safe to use from several threads.
class OlderFormatNotices {
public:
    // path: "" for the data directory's "olderFormatFiles".
    explicit OlderFormatNotices(std::string path = std::string());

    // True the first time a file id is given (and remembers it); false afterwards. A file
    // that cannot be read or written only means the notice may come again.
    bool firstTime(const std::string& fileIdText);

private:
    std::string filePath;
    std::mutex mutex;
};
