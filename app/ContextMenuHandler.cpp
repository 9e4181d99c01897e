/*
 * Runs file commands taken from the InstanceChannel on a worker thread and reports how each ends
 * through the onAction callbacks. The constructor wires FileActions' hooks and the permissions
 * window to this object, then starts the worker. HandleCommands polls the channel only after
 * setSignedIn and hands each command string to ProcessCommand. ProcessCommand parses it and routes
 * it to run or encryptBatch, and turns every exception into onActionFailed. The destructor sets
 * stop and keeps the GUI event loop running until the worker has finished, because the worker may
 * be waiting on a GUI-thread window.
 */
#include "app/ContextMenuHandler.h"

#include "api/FileBatch.h"
#include "api/RestApi.h"
#include "app/CommandLine.h"
#include "app/InstanceChannel.h"
#include "config/Settings.h"
#include "qtsupport/ThreadHandOver.h"
#include "ui/ExistingFileQuestion.h"
#include "platform/Desktop.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace {

// The worker sleeps this long whenever no command was taken, so a queued command waits about 100
// ms at most before it is noticed.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

} // namespace

ContextMenuHandler::ContextMenuHandler(UserAccount* userAccount, RestApi* restApi, InstanceChannel* instanceChannel,
                                       Settings* userSettings)
    : openFile([](const std::string& path) { return platform::openWithDefaultApplication(path); })
    , openUrl([](const std::string& url) { return platform::openUrl(url); })
    , account(userAccount)
    , api(restApi)
    , channel(instanceChannel)
    , settings(userSettings)
    , actions(*userAccount, *restApi)
{
    // The callback is looked up at call time, so onActionNotice may be assigned after
    // construction.
    actions.onNotice = [this](const std::string& message) {
        if (onActionNotice)
            onActionNotice(message);
    };
    // A file with other contents at the decrypted file's name: the person decides, on the
    // GUI thread, while this worker waits.
    askAboutExistingFile = [this](const std::string& path) {
        // Cancel is returned unless the question box's answer replaces it.
        ExistingOutput choice = ExistingOutput::Cancel;
        ThreadHandOver::call(&progressView, [&] { choice = ExistingFileQuestion::ask(nullptr, path); });
        return choice;
    };
    actions.onExistingOutput = [this](const std::string& path) {
        // With no askAboutExistingFile installed, an existing file at the output name is treated
        // as Cancel.
        return askAboutExistingFile ? askAboutExistingFile(path) : ExistingOutput::Cancel;
    };
    // The permissions window lists and revokes access through the same file actions as the CLI.
    permissions.loadAccess = [this](const std::string& path) {
        try {
            // FileActions::Failed is turned into a std::runtime_error that carries its reason, so
            // the window receives a standard exception.
            return actions.access(path);
        } catch (const FileActions::Failed& failure) {
            throw std::runtime_error(failure.reason());
        }
    };
    permissions.revokeAccess = [this](const std::string& path, const std::string& email) {
        // A single address is revoked, passed as a one-element list.
        actions.revoke(path, {email});
    };
    // The worker starts only after every hook above is installed, so the first command it runs
    // already sees them.
    worker = std::thread([this] { HandleCommands(); });
}

ContextMenuHandler::~ContextMenuHandler()
{
    // stop is read by the polling loop and by each batch's stopRequested.
    stop = true;
    // The worker may be inside a blocking call to one of the windows on this (GUI) thread.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (worker.joinable())
        worker.join();
}

void ContextMenuHandler::setSignedIn()
{
    signedIn = true;
}

void ContextMenuHandler::HandleCommands()
{
    while (!stop) {
        // A taken command skips the sleep, so queued commands run back to back.
        bool idle = true;
        // Before setSignedIn, commands stay in the channel untouched.
        if (signedIn) {
            try {
                // IsEmpty and PopCommand take the lock separately; if the queue empties in
                // between, PopCommand returns "", which parses to an empty path that run ignores.
                if (!channel->IsEmpty()) {
                    idle = false;
                    ProcessCommand(channel->PopCommand());
                }
            } catch (const std::exception& error) {
                // A channel error (a lock timeout, a write failure) is reported and the loop keeps
                // going; it sleeps first only if IsEmpty was the call that threw.
                fail(std::string("The command channel failed: ") + error.what());
            }
        }
        if (idle)
            std::this_thread::sleep_for(kPollInterval);
    }
    // This lets the destructor stop pumping events and join.
    finished = true;
}

void ContextMenuHandler::ProcessCommand(const std::string& command)
{
    const CommandLine::Command parsed = CommandLine::parse(command);
    try {
        // Every name other than "bunch-encrpt" goes to run, including empty or unknown names. A
        // batch without paths does nothing.
        if (parsed.name != "bunch-encrpt")
            run(parsed.name, parsed.path);
        else if (!parsed.paths.empty())
            encryptBatch(batchPaths(parsed));
    } catch (const std::exception& error) {
        fail(error.what());
    } catch (...) {
        // The catch-all keeps ProcessCommand from throwing even for non-standard exceptions.
        fail("The file action failed.");
    }
}

void ContextMenuHandler::run(const std::string& name, const std::string& path)
{
    // For example, "--encrypt" without "-f" does nothing.
    if (path.empty())
        return;
    // Unknown names fall through and do nothing.
    if (name == "encrypt") {
        encryptOne(path, true);
    } else if (name == "decrypt") {
        decrypt(path, false);
    } else if (name == "manag-access") {
        manageAccess(path);
    } else if (name == "go-to-ptoral") {
        openPortal(path);
    } else if (name == "double-click") {
        decrypt(path, true);
    }
}

void ContextMenuHandler::encryptOne(const std::string& path, bool askForRecipients)
{
    // The recipients window is passed only when asked for; batches pass nullptr, so they never
    // ask.
    const std::string encrypted =
        actions.encrypt(path, &progressView, askForRecipients ? &permissions : nullptr, settings->DeleteAfterEncrypt());
    // Only file names appear in the message; done derives the folder from the encrypted file's
    // full path.
    done("Encrypted " + fileNameOf(path) + " as " + fileNameOf(encrypted) + ".", encrypted);
}

// Current senders pass each path after its own "-f"; older ones join them with the batch
// separator, which is split only where that cannot invent a path the user did not select.
std::vector<std::string> ContextMenuHandler::batchPaths(const CommandLine::Command& command)
{
    // Zero paths or two or more are used as given, e.g. "-f /a -f /b" gives {"/a", "/b"}. Only a
    // single token can be an older joined batch.
    if (command.paths.size() != 1)
        return command.paths;
    const auto exists = [](const std::string& path) {
        // The error_code overload makes an unreadable path count as missing instead of throwing.
        std::error_code error;
        return std::filesystem::exists(std::filesystem::u8path(path), error);
    };
    std::vector<std::string> paths = CommandLine::batchPaths(command.path, exists);
    // An empty result (no absolute piece, or pieces that cannot be told apart) stops the whole
    // batch before any file is touched.
    if (paths.empty())
        throw std::runtime_error("The selected files could not be told apart (a name holds the characters \"" +
                                 std::string(CommandLine::kBatchSeparator) +
                                 "\"); nothing was encrypted. Select the files again.");
    return paths;
}

// The files are encrypted in parallel; failures are reported in the batch's order. Quitting
// stops files from starting; those already running complete.
void ContextMenuHandler::encryptBatch(const std::vector<std::string>& paths)
{
    FileBatch batch(&progressView);
    // FileBatch asks this, so a destructor running mid-batch keeps files that have not started
    // from starting.
    batch.stopRequested = [this] { return stop.load(); };
    // The setting is read once, so every file of the batch uses the same value even if it changes
    // meanwhile.
    const bool deleteSource = settings->DeleteAfterEncrypt();
    // The encrypt lambda runs for several files in parallel, so the counter is atomic and
    // lastWritten is guarded by lastMutex.
    std::atomic<int> encrypted{0};
    std::string lastWritten;
    std::mutex lastMutex;
    batch.run(
        paths,
        [&, deleteSource](const std::string& path, FileWindow progress) -> std::optional<std::string> {
            std::string written = actions.encrypt(path, progress, nullptr, deleteSource);
            // A file is counted only once encrypt has returned without throwing.
            ++encrypted;
            std::lock_guard<std::mutex> lock(lastMutex);
            // Whichever file completes last sets lastWritten, so the reported folder follows
            // completion order.
            lastWritten = written;
            return written;
        },
        [this](const FileBatch::Outcome& outcome) {
            // Successes are summed up after the run; only failures are reported one by one here.
            if (!outcome.error)
                return;
            try {
                // The stored exception is rethrown only to recover its message.
                std::rethrow_exception(outcome.error);
            } catch (const std::exception& error) {
                fail(error.what());
            } catch (...) {
                fail("The file action failed.");
            }
        });
    // When nothing succeeded, no summary is given; the failures are already reported. Example: 5
    // paths, 3 encrypted gives "Encrypted 3 of 5 files (2 failed)." Files skipped because of stop
    // also count as failed.
    if (encrypted > 0) {
        const int failed = static_cast<int>(paths.size()) - encrypted;
        done("Encrypted " + std::to_string(encrypted.load()) + " of " + std::to_string(paths.size()) + " files" +
                 (failed > 0 ? " (" + std::to_string(failed) + " failed)" : std::string()) + ".",
             lastWritten);
    }
}

void ContextMenuHandler::decrypt(const std::string& path, bool openAfterwards)
{
    // The encrypted source may be deleted only on a plain decrypt; a double-click never deletes
    // it.
    const auto decrypted = actions.decrypt(path, &progressView, !openAfterwards && settings->DeleteAfterDecrypt());
    // When decrypt returns no path, nothing is opened or reported.
    if (decrypted && openAfterwards)
        openFile(*decrypted);
    else if (decrypted)
        done("Decrypted " + fileNameOf(path) + " to " + fileNameOf(*decrypted) + ".", *decrypted);
}

void ContextMenuHandler::manageAccess(const std::string& path)
{
    // Recipients are chosen in the permissions window and granted through FileActions.
    actions.grant(path, &permissions);
}

void ContextMenuHandler::openPortal(const std::string& path)
{
    // The page address comes from FileActions and goes through the replaceable openUrl hook.
    openUrl(actions.permissionsPage(path));
}

void ContextMenuHandler::done(const std::string& message, const std::string& writtenPath)
{
    if (onActionDone)
        onActionDone(message, std::filesystem::u8path(writtenPath).parent_path().u8string());
}

std::string ContextMenuHandler::fileNameOf(const std::string& path)
{
    // For example, "/home/a/x.velm" gives "x.velm".
    return std::filesystem::u8path(path).filename().u8string();
}

void ContextMenuHandler::fail(const std::string& message)
{
    // With no onActionFailed callback, the message is dropped.
    if (onActionFailed)
        onActionFailed(message);
}
