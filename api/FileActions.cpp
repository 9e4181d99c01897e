/*
 * Runs each file action on one short-lived ShareableFile for the signed-in account. The file is
 * built from the path, the action runs against the RestApi, and any error text the file reports
 * becomes FileActions::Failed, whose message names only the file's base name. Actions reserved to
 * the owner go through throwUnlessOwn first, so a header error is reported before ownership is
 * checked. A source file is removed with std::remove only after the action succeeded, and a failed
 * removal is not reported.
 */
#include "api/FileActions.h"

#include "api/RestApi.h"
#include "container/ShareableFile.h"

#include <cstdio>

namespace {

std::string fileName(const std::string& path)
{
    // Only '/' is treated as a separator: "a/b/c.velm" gives "c.velm", and a path without a slash
    // is returned whole.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void throwOnHeaderError(const ShareableFile& file)
{
    // An empty headerError() means the header was read; anything else ends the action with the
    // verb "read".
    if (!file.headerError().empty())
        throw FileActions::Failed("read", file.path(), file.headerError());
}

// Access to a file is the owner's to see and change: the key server would refuse anyone else.
void throwUnlessOwn(const ShareableFile& file, const std::string& verb)
{
    throwOnHeaderError(file);
    if (!file.isOwnFile())
        throw FileActions::Failed(verb, file.path(), "only the owner of the file can do this");
}

} // namespace

// what() carries the base name while reason() keeps the bare reason; verb "decrypt", path
// "/x/a.velm" and reason "bad key" give "Could not decrypt a.velm: bad key".
FileActions::Failed::Failed(const std::string& verb, const std::string& path, const std::string& reason)
    : std::runtime_error("Could not " + verb + " " + fileName(path) + ": " + reason)
    , why(reason)
{
}

FileActions::FileActions(const UserAccount& signedIn, RestApi& server)
    : account(signedIn)
    , api(server)
{
}

std::string FileActions::encrypt(const std::string& path, FileWindow progressWindow, FileWindow recipientsWindow,
                                 bool deleteSource)
{
    ShareableFile file(&account, path, progressWindow);
    if (!file.encrypt())
        throw Failed("encrypt", path, file.lastError());
    api.RegisterFile(&file);
    // The same file object is reused with the recipients window; the return value of
    // managePermissions is not checked, so a grant that ends without recipients does not fail
    // encrypt().
    if (recipientsWindow) {
        file.setWindow(recipientsWindow);
        file.managePermissions(api);
    }
    if (deleteSource)
        std::remove(path.c_str());
    return file.encryptedPath();
}

std::optional<std::string> FileActions::decrypt(const std::string& path, FileWindow progressWindow, bool deleteSource)
{
    ShareableFile file(&account, path, progressWindow);
    file.setExistingOutputChoice(onExistingOutput);
    // A false result with an empty lastError() is an ending with nothing to report and yields
    // nullopt instead of an exception.
    if (!file.decrypt(api)) {
        if (!file.lastError().empty())
            throw Failed("decrypt", path, file.lastError());
        return std::nullopt;
    }
    // Reached only on success, so no notice is given for a file that failed to decrypt.
    noticeOlderFormat(file);
    if (deleteSource)
        std::remove(path.c_str());
    return file.writtenPath();
}

bool FileActions::upgrade(const std::string& path, FileWindow progressWindow)
{
    ShareableFile file(&account, path, progressWindow);
    throwUnlessOwn(file, "rewrite");
    // A file already in the current format is left untouched and reported as false, not as an
    // error.
    if (!file.usesOlderFormat())
        return false;
    if (!file.upgrade())
        throw Failed("rewrite", path, file.lastError());
    return true;
}

void FileActions::noticeOlderFormat(const ShareableFile& file)
{
    // All three must hold: a callback is set, the file is of the older format, and
    // olderFormatNotices.firstTime() accepts its portal id.
    if (!onNotice || !file.usesOlderFormat() || !olderFormatNotices.firstTime(file.portalId()))
        return;
    const std::string name = fileName(file.path());
    std::string message = name + " uses an older Velmora format that cannot detect changes to the file.";
    // Only the owner is shown the upgrade command, because upgrade() refuses other users through
    // throwUnlessOwn.
    message += file.isOwnFile() ? " Rewrite it in the current format with \"velmora-cli upgrade " + name + "\"."
                                : " Its owner can rewrite it in the current format.";
    onNotice(message);
}

std::optional<std::string> FileActions::grant(const std::string& path, FileWindow window)
{
    ShareableFile file(&account, path, window);
    // Refused here and now: the key server would refuse it too, and nothing may wait in the
    // queue that can never be sent.
    throwUnlessOwn(file, "grant access to");
    // As in decrypt(), false with an empty lastError() returns nullopt instead of throwing.
    if (!file.managePermissions(api)) {
        if (!file.lastError().empty())
            throw Failed("grant access to", path, file.lastError());
        return std::nullopt;
    }
    return file.encryptedName();
}

std::string FileActions::revoke(const std::string& path, const std::vector<std::string>& emails)
{
    ShareableFile file(&account, path, nullptr);
    throwUnlessOwn(file, "revoke access to");
    // Checked after ownership, so a non-owner gets the ownership error even with an empty list.
    if (emails.empty())
        throw Failed("revoke access to", path, "no recipient given");
    api.RevokeAccess(file.portalId(), emails);
    return file.encryptedName();
}

FileAccessReport FileActions::access(const std::string& path)
{
    ShareableFile file(&account, path, nullptr);
    throwUnlessOwn(file, "list access to");
    try {
        // Errors derived from std::runtime_error are rethrown with this file's name; other
        // exceptions pass through unchanged.
        return api.GetFileAccess(file.portalId());
    } catch (const std::runtime_error& e) {
        throw Failed("list access to", path, e.what());
    }
}

std::string FileActions::permissionsPage(const std::string& path) const
{
    ShareableFile file(&account, path, nullptr);
    throwOnHeaderError(file);
    // Needs only a readable header, not ownership: the address is built from the portal id as
    // "#file|<id>|permissions".
    return api.Urls().portalPage("#file|" + file.portalId() + "|permissions");
}
