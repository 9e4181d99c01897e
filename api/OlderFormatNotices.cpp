/*
 * Decides, under one mutex, whether a file id is new by rereading the whole list file and, when it
 * is new, rewriting the file with the id appended; a missing or unreadable file counts as an empty
 * list.
 */
#include "api/OlderFormatNotices.h"

#include "config/InstallationDirectory.h"
#include "platform/Files.h"

#include <sstream>

OlderFormatNotices::OlderFormatNotices(std::string path)
    : filePath(path.empty() ? InstallationDirectory() + "olderFormatFiles" : std::move(path))
{
}

bool OlderFormatNotices::firstTime(const std::string& fileIdText)
{
    std::lock_guard<std::mutex> lock(mutex);
    const std::string known = platform::readFile(filePath).value_or(std::string());
    std::istringstream lines(known);
    for (std::string line; std::getline(lines, line);)
        if (line == fileIdText)
            return false;
    platform::writeFileAtomically(filePath, known + fileIdText + "\n", true);
    return true;
}
