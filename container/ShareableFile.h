#pragma once

#include "container/ExistingOutput.h"
#include "container/FileHeader.h"

#include <QObject>
#include <QPointer>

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
// Progress goes to the window through queued signals, connected by encrypt() and decrypt():
//   AddFileToProcess(int)  -> window slot "AddFileToProcess(int)", with 1, at the start;
//   ProcessChanged(int)    -> window slot "CurrentFileProcessPrecent(int)", only when the value changes;
//   ProcesFinished()       -> window slot "CurrentFileProcessFinished()", exactly once per
//                             operation, whether it succeeded or not.
//
// Recipients for a grant: managePermissions() connects manageAccess(ShareableFile*) to the
// window's slot "managePermissionsForFile(ShareableFile*)" and emits it on the window's thread
// (ThreadHandOver), so a worker waits until the slot (and with it the modal dialog) returns.
// It then calls these methods of the window, which must be slots or Q_INVOKABLE, the same way:
//   Recipients() returning QStringList: the pieces the user typed (empty or blank pieces are
//                allowed and dropped here);
//   Message()    returning std::string (UTF-8) or QString: the message to the recipients;
//   Expires()    (optional) returning QString: when the grant ends, "YYYY-MM-DDTHH:MM:SSZ",
//                empty for never.
// When window and file live on the same thread the calls are direct.
class ShareableFile : public QObject {
    Q_OBJECT

public:
    // `account` must be signed in; `window` receives the signals. Neither is owned. For a
    // ".velm" path the header is read at once; a file that cannot be read or is too short is
    // remembered and reported by the operations (see headerError()).
    ShareableFile(const UserAccount* signedIn, const std::string& path, QObject* window);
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

    void setWindow(QObject* window) { progressWindow = window; }
    QObject* window() const { return progressWindow; }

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
    void ProcesFinished();
    void ProcessChanged(int precent);
    void AddFileToProcess(int);
    void manageAccess(ShareableFile*);

private:
    class Operation;

    // Runs one file operation: the progress window's start and finish, the header check, and
    // any exception turned into lastError() and false.
    bool runOperation(const std::function<void()>& work);
    void connectProgress();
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
    QPointer<QObject> progressWindow;
    std::string headerProblem;
    std::string lastProblem;
    ExistingOutputChoice existingOutputChoice;
    std::string savedPath;
};
