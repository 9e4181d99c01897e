/*
 * Encrypts, decrypts, rewrites and shares one file for a signed-in account. The constructor builds
 * or reads the FileHeader once and keeps any failure in headerProblem. Each file operation runs
 * through runOperation, which signals start and finish through an Operation, checks the header and
 * turns exceptions into lastProblem text. Output goes through the local Output class, which writes
 * under a temporary name and commits only at the end. reportProgress scales both payload formats
 * to percent, and managePermissions asks the FileWindow for recipients before calling the
 * FileAccessService.
 */
#include "container/ShareableFile.h"

#include "container/AuthenticatedChunks.h"
#include "container/AuthenticatedPayload.h"
#include "container/ContainerError.h"
#include "container/DamagedFile.h"
#include "container/EncryptedFileName.h"
#include "container/FileAccessService.h"
#include "container/FileKeyCapsule.h"
#include "container/PayloadCipher.h"
#include "container/SealingWriter.h"
#include "pre/TextEncoding.h"
#include "platform/OutputFile.h"
#include "pre/UserAccount.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <functional>

namespace {

// A chunk count times this, divided by a byte total, gives percent, because each chunk stands for
// 4096 bytes.
constexpr int kPercentStep = 409600; // 100 * 4096: the progress counter advances by this per chunk

QString toQString(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

std::string describe(const QFileDevice& file)
{
    return file.errorString().toStdString();
}

// What the user is told when an operation fails: a failed integrity check says plainly that
// the file was changed or damaged and that nothing of it was decrypted.
std::string explain(const std::exception& e)
{
    if (dynamic_cast<const DamagedFile*>(&e))
        return std::string("the file was changed or damaged and was not decrypted (") + e.what() + ")";
    return e.what();
}

// Thrown when the user chose to end an operation with nothing written: no error to report.
struct Cancelled { };

// The file an operation writes: created under a temporary name next to its final name and
// renamed into place only when complete; never written through a link (platform::OutputFile).
class Output {
public:
    explicit Output(const std::string& path)
        : file(path)
    {
        if (!file.open())
            throw ContainerError(file.error());
        // The QFile writes through the descriptor OutputFile opened; DontCloseHandle leaves
        // closing that descriptor to OutputFile.
        if (!handle.open(file.descriptor(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            throw ContainerError("Cannot create " + path + ": " + describe(handle));
    }
    QIODevice& device() { return handle; }
    // Writes a whole header (the first bytes of the file).
    void writeHeader(const FileHeader& header)
    {
        const std::string bytes = header.toBytes();
        // A short write counts as a failure and is not retried.
        if (handle.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
            throw ContainerError("Cannot write " + file.targetPath() + ": " + describe(handle));
    }
    void commit()
    {
        // Closed first so every write has finished before the file is committed into place.
        handle.close();
        if (!file.commit())
            throw ContainerError(file.error());
    }
    // Saves a decrypted file at its name unless a file is there: the same bytes are left as
    // they are, other contents as `choice` decides. Returns the path of the file saved (or
    // found); throws Cancelled when the user chose to write nothing.
    std::string commitDecrypted(const ExistingOutputChoice& choice)
    {
        handle.close();
        const std::string& target = file.targetPath();
        // A dangling link counts as present: exists() follows links and reports false for one, so
        // isSymLink() is checked too.
        if (!QFileInfo::exists(toQString(target)) && !QFileInfo(toQString(target)).isSymLink()) {
            commit();
            return target;
        }
        if (file.matchesTarget())
            return target; // the same bytes: nothing to replace, nothing to ask
        // With no choice callback, an existing file with other contents is refused.
        switch (choice ? choice(target) : ExistingOutput::Refuse) {
        case ExistingOutput::Replace:
            commit();
            return target;
        case ExistingOutput::KeepBoth:
            // Tries names numbered 2 to 9999. A failed commitAsNew while the temporary file still
            // exists means the name was taken and the next number is tried; a vanished temporary
            // file is a real error.
            for (int number = 2; number < 10000; ++number) {
                const std::string path = EncryptedFileName::keepBothPath(target, number);
                if (file.commitAsNew(path))
                    return path;
                if (!file.exists())
                    throw ContainerError(file.error());
            }
            throw ContainerError("No free name beside " + target + ".");
        case ExistingOutput::Cancel:
            throw Cancelled();
        case ExistingOutput::Refuse:
            break;
        }
        // Reached for Refuse, which leaves the existing file untouched and keeps the decrypted
        // output uncommitted.
        throw ContainerError(target + " already exists with other contents; it was left as it is.");
    }

private:
    platform::OutputFile file;
    QFile handle;
};

} // namespace

// Emits ProcessFinished() when an operation ends, however it ends.
class ShareableFile::Operation {
public:
    explicit Operation(ShareableFile& owner)
        : file(owner)
    {
        // Each operation starts with no problem, so an empty lastProblem after a false result
        // means a cancel.
        file.lastProblem.clear();
        emit file.AddFileToProcess(1);
        file.progressWindow.AddFileToProcess(1);
    }
    // Runs on every exit from runOperation, including early returns and exceptions, so start and
    // finish always come in pairs.
    ~Operation()
    {
        emit file.ProcessFinished();
        file.progressWindow.CurrentFileProcessFinished();
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    ShareableFile& file;
};

ShareableFile::ShareableFile(const UserAccount* signedIn, const std::string& path, FileWindow window)
    : account(signedIn)
    , filePath(path)
    , progressWindow(window)
{
    // Registered so ShareableFile* can travel through queued signal connections such as
    // manageAccess.
    qRegisterMetaType<ShareableFile*>("ShareableFile*");
    // Without a usable account the object is still built, but every operation fails with this
    // message through checkReady.
    if (!account || !account->hasKeys() || !account->publicKey()) {
        headerProblem = "You must be signed in to encrypt or decrypt files.";
        return;
    }
    try {
        // A plain file gets a fresh header now, so its file id is known when the encrypted output
        // is named.
        if (!isEncrypted()) {
            headerValue = FileHeader::create(*account);
            return;
        }
        QFile file(toQString(filePath));
        if (!file.open(QIODevice::ReadOnly))
            throw ContainerError("Cannot open " + filePath + ": " + describe(file));
        // Reads at most FileHeader::Size bytes, and a shorter result is passed to parse as it is.
        const QByteArray bytes = file.read(FileHeader::Size);
        if (bytes.size() < 0)
            throw ContainerError("Cannot read " + filePath + ": " + describe(file));
        headerValue =
            FileHeader::parse(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), *account);
    } catch (const std::exception& e) {
        // Kept rather than thrown, so the object exists and can report the problem when an
        // operation is tried.
        headerProblem = explain(e);
    }
}

ShareableFile::~ShareableFile() = default;

bool ShareableFile::isEncrypted() const
{
    return EncryptedFileName::isEncrypted(filePath);
}

void ShareableFile::reportProgress(int& lastValue, std::uint64_t done, std::uint64_t total)
{
    // Nothing to do counts as all done.
    const int value = total == 0 ? 100 : static_cast<int>(done / total);
    // Only changes go out, and lastValue starts at -1 in every caller, so the first value is
    // always reported.
    if (value == lastValue)
        return;
    lastValue = value;
    emit ProcessChanged(value);
    progressWindow.CurrentFileProcessPercent(value);
}

bool ShareableFile::checkReady()
{
    if (headerProblem.empty())
        return true;
    lastProblem = headerProblem;
    return false;
}

bool ShareableFile::runOperation(const std::function<void()>& work)
{
    // Created before checkReady, so even a refused operation signals its start and its finish.
    Operation operation(*this);
    if (!checkReady())
        return false;
    try {
        work();
        return true;
    } catch (const Cancelled&) {
        // A cancel returns false and leaves lastProblem empty, since there is nothing to report.
        return false;
    } catch (const std::exception& e) {
        lastProblem = explain(e);
        return false;
    }
}

bool ShareableFile::encrypt()
{
    return runOperation([this] {
        if (isEncrypted())
            throw ContainerError(filePath + " is already encrypted.");
        encryptTo(encryptedPath());
    });
}

void ShareableFile::encryptTo(const std::string& outputPath)
{
    QFile in(toQString(filePath));
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ContainerError("Cannot open " + filePath + ": " + describe(in));
    Output output(outputPath);
    output.writeHeader(headerValue);
    QIODevice& out = output.device();

    const std::uint64_t size = static_cast<std::uint64_t>(in.size());
    int lastValue = -1;
    // Progress is plain bytes done against the input size; an empty input reports 100 at once.
    AuthenticatedPayload(headerValue.payloadKey()).encrypt(in, out, [&](std::uint64_t bytesDone) {
        reportProgress(lastValue, 100 * bytesDone, size);
    });
    output.commit();
}

bool ShareableFile::decrypt(FileAccessService& api)
{
    return runOperation([this, &api] {
        if (!isEncrypted())
            throw ContainerError(filePath + " is not an encrypted file.");
        const std::string outputPath = decryptedPath();
        if (outputPath.empty())
            throw ContainerError("Cannot name the decrypted file of " + filePath + ".");
        decryptTo(outputPath, api);
    });
}

void ShareableFile::decryptTo(const std::string& outputPath, FileAccessService& api)
{
    // For a file owned by another account, the key comes from the key server as a base64
    // re-encrypted capsule, opened with this account's secret key.
    if (account->userId() != headerValue.ownerId()) {
        const std::string answer = api.ReEncrypt(headerValue);
        if (answer.empty())
            throw FileAccessService::Refused("the key server did not give a key for this file");
        headerValue.setFileKey(FileKeyCapsule::openReEncrypted(base64Decode(answer), *account->secretKey()));
        // The key came from elsewhere: the header must prove it belongs to this file.
        headerValue.verify();
    }

    QFile in(toQString(filePath));
    // Leaves in positioned at the first payload byte.
    const std::uint64_t payloadSize = openPayload(in);
    // Checked before the output exists, so a damaged file leaves nothing behind; what a later
    // check refuses is removed with the unfinished output.
    int lastValue = -1;
    // The older format's size check runs before Output is created, so a payload of the wrong size
    // leaves no output file.
    if (headerValue.isAuthenticated()) {
        const std::uint64_t plainSize = AuthenticatedChunks::plainSize(payloadSize);
        Output output(outputPath);
        AuthenticatedPayload(headerValue.payloadKey())
            .decrypt(in, payloadSize, output.device(),
                     [&](std::uint64_t bytesDone) { reportProgress(lastValue, 100 * bytesDone, plainSize); });
        // Committed only after the whole payload was decrypted; savedPath may differ from
        // outputPath when both files are kept.
        savedPath = output.commitDecrypted(existingOutputChoice);
        return;
    }
    PayloadCipher::checkPayloadSize(payloadSize);
    Output output(outputPath);
    PayloadCipher(headerValue.fileKey()).decrypt(in, payloadSize, output.device(), [&](std::uint64_t chunks) {
        // The older format's total includes the header size, so the percent runs slightly below
        // the fraction of payload bytes done.
        reportProgress(lastValue, chunks * kPercentStep, FileHeader::Size + payloadSize);
    });
    savedPath = output.commitDecrypted(existingOutputChoice);
}

std::uint64_t ShareableFile::openPayload(QFile& in) const
{
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ContainerError("Cannot open " + filePath + ": " + describe(in));
    const std::uint64_t size = static_cast<std::uint64_t>(in.size());
    // A file exactly as long as its header has a payload of 0, which checkPayloadSize rejects for
    // the older format.
    if (size < FileHeader::Size)
        throw ContainerError(filePath + " is too short to be an encrypted file.");
    if (!in.seek(FileHeader::Size))
        throw ContainerError("Cannot read " + filePath + ": " + describe(in));
    return size - FileHeader::Size;
}

bool ShareableFile::upgrade()
{
    return runOperation([this] {
        if (!isEncrypted())
            throw ContainerError(filePath + " is not an encrypted file.");
        if (!isOwnFile())
            throw ContainerError("only the owner of a file can rewrite it");
        upgradeInPlace();
    });
}

void ShareableFile::upgradeInPlace()
{
    QFile in(toQString(filePath));
    const std::uint64_t payloadSize = openPayload(in);
    PayloadCipher::checkPayloadSize(payloadSize);
    // Same file id, file key and capsule: the key server's registration and every grant stay
    // valid. The new file replaces the old one only once it is complete.
    const FileHeader current = headerValue.upgraded(*account);
    // Written under the file's generic encrypted name; the old file is replaced only when Output
    // commits.
    Output output(encryptedPath());
    output.writeHeader(current);
    SealingWriter sealer(output.device(), current.payloadKey());
    int lastValue = -1;
    // The old payload is decrypted straight into the sealer, so plain bytes pass through memory
    // one block at a time.
    PayloadCipher(headerValue.fileKey()).decrypt(in, payloadSize, sealer, [&](std::uint64_t chunks) {
        // For a 1048592-byte payload, 256 chunks give 256 * 409600 / 1048592 = 99 percent and all
        // 257 give 100.
        reportProgress(lastValue, chunks * kPercentStep, payloadSize);
    });
    sealer.finish();
    output.commit();
    // Changed only after the commit, so a failed rewrite keeps the header that matches the file
    // still on disk.
    headerValue = current;
}

bool ShareableFile::managePermissions(FileAccessService& api)
{
    // Not run through runOperation, so managing access signals no progress start or finish.
    lastProblem.clear();
    if (!checkReady())
        return false;
    // A default or null FileWindow has no window to ask.
    if (!progressWindow) {
        lastProblem = "There is no window to ask for recipients.";
        return false;
    }
    // The question runs on the window's thread; this one waits until it (and with it the modal
    // dialog) has returned.
    emit manageAccess(this);
    if (!progressWindow.ask(this)) {
        lastProblem = "The window cannot ask for recipients.";
        return false;
    }

    const std::vector<std::string> recipients = windowRecipients();
    // No recipients returns false with lastProblem empty, like a cancel.
    if (recipients.empty())
        return false;
    const std::string expires = recipientsExpiry();
    try {
        // An empty expiry means the grant never ends, so the call without a date is used.
        if (expires.empty())
            api.GrantAccess(portalId(), recipients, recipientsMessage());
        else
            api.GrantAccessUntil(portalId(), recipients, recipientsMessage(), expires);
    } catch (const std::exception& e) {
        // Service errors are shown as their own text, without explain()'s wording for damaged
        // files.
        lastProblem = e.what();
        return false;
    }
    return true;
}

std::vector<std::string> ShareableFile::windowRecipients() const
{
    std::vector<std::string> recipients;
    for (const QString& piece : progressWindow.recipients()) {
        // Blank pieces are dropped, and kept pieces are passed on untrimmed.
        if (!piece.trimmed().isEmpty())
            recipients.push_back(piece.toStdString());
    }
    return recipients;
}

std::string ShareableFile::recipientsMessage() const
{
    return progressWindow.message();
}

std::string ShareableFile::encryptedName() const
{
    const std::string name = EncryptedFileName::fileName(filePath);
    // A plain file's encrypted name is its name, a dot, its file id and the extension.
    return isEncrypted() ? name : name + "." + headerValue.fileIdText() + EncryptedFileName::Extension;
}

std::string ShareableFile::encryptedPath() const
{
    return isEncrypted() ? EncryptedFileName::genericForm(filePath)
                         : EncryptedFileName::encryptedPath(filePath, headerValue.fileIdText());
}

std::string ShareableFile::directory() const
{
    return EncryptedFileName::directory(filePath);
}

std::string ShareableFile::recipientsExpiry() const
{
    return progressWindow.expires().toStdString();
}

bool ShareableFile::isOwnFile() const
{
    // Requires a readable header, since otherwise headerValue's owner id is not read from the
    // file.
    return headerProblem.empty() && account && account->userId() == headerValue.ownerId();
}

std::string ShareableFile::portalId() const
{
    return headerValue.fileIdText();
}

std::string ShareableFile::encryptedKeyHash() const
{
    return headerValue.keyHash();
}

std::string ShareableFile::digest() const
{
    return "invalid digest";
}

std::string ShareableFile::decryptedPath() const
{
    // For a plain file, the decrypted path is the file itself.
    return isEncrypted() ? EncryptedFileName::decryptedPath(filePath, headerValue.fileIdText()) : filePath;
}

bool ShareableFile::usesOlderFormat() const
{
    // True only for an encrypted file whose header was read and is not authenticated, which is the
    // case upgrade() rewrites.
    return isEncrypted() && headerProblem.empty() && !headerValue.isAuthenticated();
}
