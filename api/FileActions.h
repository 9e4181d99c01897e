#pragma once

#include "api/FileAccessReport.h"
#include "api/OlderFormatNotices.h"
#include "container/ExistingOutput.h"
#include "container/FileWindow.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class RestApi;
class ShareableFile;
class UserAccount;

// The file actions of Velmora and velmora-cli, written once: encrypt (then register the file
// with the key server and, when asked, queue a grant to the recipients a window names),
// decrypt (with the rule about deleting the ".velm" file), grant access. Each action works on
// one file, reports progress to the window it is given (see ShareableFile), and
// throws FileActions::Failed when it did not complete. A source file is deleted only once its
// output is complete.
class FileActions {
public:
    class Failed : public std::runtime_error {
    public:
        // what(): "Could not <verb> <file name>: <reason>".
        Failed(const std::string& verb, const std::string& path, const std::string& reason);
        const std::string& reason() const { return why; }

    private:
        std::string why;
    };

    // Neither is owned; `account` must be signed in.
    FileActions(const UserAccount& account, RestApi& api);

    // Encrypts `path` and registers the file. With a `recipientsWindow`, asks it for recipients
    // and queues the grant. With `deleteSource`, removes the plain file afterwards. Returns the
    // path of the encrypted file.
    std::string encrypt(const std::string& path, FileWindow progressWindow, FileWindow recipientsWindow,
                        bool deleteSource);
    // Decrypts `path`, asking the key server for the key when the user is not the owner. With
    // `deleteSource`, removes the ".velm" file afterwards. Returns the path of the decrypted
    // file (beside an existing one when onExistingOutput said KeepBoth), or nothing when the
    // action ended without an error to report.
    // A file of the older format, which cannot detect changes, is decrypted as before, and
    // onNotice says so once per file.
    std::optional<std::string> decrypt(const std::string& path, FileWindow progressWindow, bool deleteSource);
    // Rewrites the user's own ".velm" file `path` of the older format in the current,
    // authenticated one (same file id, key and capsule, so the key server's registration and
    // grants stay valid); the original is replaced only once the new file is complete. Returns
    // false when the file is already in the current format.
    bool upgrade(const std::string& path, FileWindow progressWindow);
    // Reads the header of the ".velm" file `path`, asks `window` for recipients and queues the
    // grant. Returns the file's display name, or nothing when no recipient was given.
    std::optional<std::string> grant(const std::string& path, FileWindow window);
    // Queues the revocation of these addresses' access to the ".velm" file `path`, which must be
    // the user's own. Returns the file's display name.
    std::string revoke(const std::string& path, const std::vector<std::string>& emails);
    // Who may open the user's ".velm" file `path` and who asked to (blocks on the key server).
    FileAccessReport access(const std::string& path);
    // The portal page that shows who may open the ".velm" file `path`.
    std::string permissionsPage(const std::string& path) const;

    // Information for the user that is not a failure (called on the worker thread).
    std::function<void(const std::string& message)> onNotice;
    // Decides about a decrypted file whose name holds a file with other contents (called on
    // the worker thread); without one, decrypt() refuses to replace it.
    ExistingOutputChoice onExistingOutput;

private:
    void noticeOlderFormat(const ShareableFile& file);

    const UserAccount& account;
    RestApi& api;
    OlderFormatNotices olderFormatNotices;
};
