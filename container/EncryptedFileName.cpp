/*
 * Builds and splits the path strings of encrypted files by plain string search in generic form,
 * without touching the file system. A shared helper finds where the last element's extension
 * begins. The naming functions work around that position: they add or strip ".<id>.velm", or
 * insert a " (n)" suffix before the extension.
 */
#include "container/EncryptedFileName.h"

#include <algorithm>

namespace {

// Position of the "." that starts the extension of the last element, or npos.
std::string::size_type extensionStart(const std::string& genericPath)
{
    const auto slash = genericPath.rfind('/');
    const auto nameStart = slash == std::string::npos ? 0 : slash + 1;
    // In "a.b/c" the last dot lies before the last element, so there is no extension; in "a/b.pdf"
    // the extension starts at 3.
    const auto dot = genericPath.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return std::string::npos;
    // "." and ".." are names, not extensions.
    const auto name = genericPath.substr(nameStart);
    if (name == "." || name == "..")
        return std::string::npos;
    return dot;
}

std::string withoutExtension(const std::string& genericPath)
{
    const auto dot = extensionStart(genericPath);
    return dot == std::string::npos ? genericPath : genericPath.substr(0, dot);
}

} // namespace

std::string EncryptedFileName::genericForm(const std::string& path)
{
#ifdef _WIN32
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
#else
    // A backslash is an ordinary file-name character here; turning it into a separator would
    // name a different file.
    return path;
#endif
}

bool EncryptedFileName::isEncrypted(const std::string& path)
{
    const auto generic = genericForm(path);
    const auto dot = extensionStart(generic);
    // Everything from the dot onward must equal ".velm", so "f.velm.bak" does not count: its
    // extension is ".bak".
    return dot != std::string::npos && generic.compare(dot, std::string::npos, Extension) == 0;
}

std::string EncryptedFileName::encryptedPath(const std::string& plainPath, const std::string& fileIdText)
{
    return genericForm(plainPath) + "." + fileIdText + Extension;
}

std::string EncryptedFileName::decryptedPath(const std::string& encryptedPath, const std::string& fileIdText)
{
    std::string result = withoutExtension(genericForm(encryptedPath));
    const std::string idPart = "." + fileIdText;
    // The size test stops the whole path from being erased. An id with no name before it, as in
    // "x/.ID", leaves "x/", which the next check rejects.
    if (!fileIdText.empty() && result.size() > idPart.size() &&
        result.compare(result.size() - idPart.size(), idPart.size(), idPart) == 0)
        result.erase(result.size() - idPart.size());
    if (fileName(result).empty() || fileName(result) == "." || fileName(result) == "..")
        return std::string();
    return result;
}

std::string EncryptedFileName::keepBothPath(const std::string& path, int number)
{
    const auto generic = genericForm(path);
    auto dot = extensionStart(generic);
    const auto slash = generic.rfind('/');
    // A leading dot starts a hidden file's name, not an extension.
    if (dot != std::string::npos && dot == (slash == std::string::npos ? 0 : slash + 1))
        dot = std::string::npos;
    const std::string suffix = " (" + std::to_string(number) + ")";
    return dot == std::string::npos ? generic + suffix : generic.substr(0, dot) + suffix + generic.substr(dot);
}

std::string EncryptedFileName::fileName(const std::string& path)
{
    const auto generic = genericForm(path);
    const auto slash = generic.rfind('/');
    return slash == std::string::npos ? generic : generic.substr(slash + 1);
}

std::string EncryptedFileName::directory(const std::string& path)
{
    const auto generic = genericForm(path);
    const auto slash = generic.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // A file directly under the root gets "/" as its directory, not "", which would mean no
    // directory.
    if (slash == 0)
        return "/";
    return generic.substr(0, slash);
}
