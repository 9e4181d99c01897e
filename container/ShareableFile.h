#pragma once

#include "container/ExistingOutput.h"
#include "container/FileHeader.h"
#include "container/FileWindow.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class FileAccessService;
class QFile;
class UserAccount;

// One file on disk that the user encrypts, decrypts or shares. Made by the command dispatcher
// for one action and run on its worker thread.
//
// New files are written in the authenticated format (FileHeader version 2); older files are
// still read. A file that fails its integrity check is refused with nothing written, and
// lastError() says that it was changed or damaged.
//
// Output is never written in place: encryption and decryption write a temporary file next to
// the destination and rename it over the destination only once it is complete and flushed to
// disk. On failure the temporary file is removed, an existing destination is left untouched,
// the operation returns false and lastError() says why.
//
// Progress goes to the window (a FileProgress, see FileWindow for the thread it runs on); the
// same calls are emitted as signals: AddFileToProcess(1) at the start, ProcessChanged(int)
// (the window's CurrentFileProcessPercent) only when the value changes, and ProcessFinished()
// (the window's CurrentFileProcessFinished) exactly once per operation, whether it succeeded
// or not.
//
// Recipients for a grant: managePermissions() asks the window (a RecipientsQuestion) on the
// window's thread and waits until it (and with it a modal dialog) returns, then reads the
// recipients, the message and the expiry the same way.
class ShareableFile : public QObject {
    Q_OBJECT

public:
    // `account` must be signed in; `window` is shown the progress. Neither is owned. For a
    // ".velm" path the header is read at once; a file that cannot be read or is too short is
    // remembered and reported by the operations (see headerError()).
    ShareableFile(const UserAccount* signedIn, const std::string& path, FileWindow window);
    ~ShareableFile() override;

    bool isEncrypted() const;

    // Encrypts the file to encryptedPath(). False (and lastError()) when it did not complete.
    bool encrypt();
    // Decrypts the file to decryptedPath(), asking `api` for the key when the user is not the
    // owner. False (and lastError()) when it did not complete. A file with the same bytes
    // already there is left as it is; one with other contents is replaced only as
    // setExistingOutputChoice() decides (never without one). writtenPath() then names the file.
    bool decrypt(FileAccessService& api);
    void setExistingOutputChoice(ExistingOutputChoice choice) { existingOutputChoice = std::move(choice); }
    // The file the last decrypt() saved (or found with the same bytes); "" before.
    const std::string& writtenPath() const { return savedPath; }
    // Rewrites the user's own ".velm" file of an older format as the current, authenticated
    // one, with the same file id, file key and capsule; the original is replaced only once the
    // new file is complete. False (and lastError()) when it did not complete.
    bool upgrade();
    // Asks the window for recipients and queues the grant through `api`. Returns whether a grant
    // was queued; false with an empty lastError() means the user entered no recipient.
    bool managePermissions(FileAccessService& api);

    void setWindow(FileWindow window) { progressWindow = window; }
    const FileWindow& window() const { return progressWindow; }

    const std::string& path() const { return filePath; }
    const FileHeader& header() const { return headerValue; }
    // Why the header of a ".velm" file could not be read; "" when it was read.
    const std::string& headerError() const { return headerProblem; }
    const std::string& lastError() const { return lastProblem; }

    // Display name: the ".velm" file's own name, or the name this plain file will get.
    std::string encryptedName() const;
    // The full path encrypt() writes.
    std::string encryptedPath() const;
    std::string directory() const;
    std::string portalId() const;
    std::string encryptedKeyHash() const;
    std::string digest() const;
    // For a ".velm" file the path without ".velm" and the file id ("" when no name remains);
    // otherwise the path itself.
    std::string decryptedPath() const;
    // The window's message to the recipients.
    std::string recipientsMessage() const;
    // The window's Expires(), or "" when it has none.
    std::string recipientsExpiry() const;
    // True when the header names the signed-in user as the file's owner.
    bool isOwnFile() const;
    // True for a ".velm" file of the older format, which cannot detect changes.
    bool usesOlderFormat() const;

signals:
    void ProcessFinished();
    void ProcessChanged(int percent);
    void AddFileToProcess(int);
    void manageAccess(ShareableFile*);

private:
    class Operation;

    // Runs one file operation: the progress window's start and finish, the header check, and
    // any exception turned into lastError() and false.
    bool runOperation(const std::function<void()>& work);
    void reportProgress(int& lastValue, std::uint64_t done, std::uint64_t total);
    bool checkReady();
    void encryptTo(const std::string& outputPath);
    void decryptTo(const std::string& outputPath, FileAccessService& api);
    void upgradeInPlace();
    // Opens the ".velm" file and moves past its header; returns the payload's size.
    std::uint64_t openPayload(QFile& in) const;
    std::vector<std::string> windowRecipients() const;

    const UserAccount* account;
    std::string filePath;
    FileHeader headerValue;
    FileWindow progressWindow;
    std::string headerProblem;
    std::string lastProblem;
    ExistingOutputChoice existingOutputChoice;
    std::string savedPath;
};
