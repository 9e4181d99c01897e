#pragma once

#include "api/FileActions.h"
#include "app/CommandLine.h"
#include "ui/ManagePermissionsWindow.h"
#include "ui/ProgressWindow.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class InstanceChannel;
class RestApi;
class Settings;
class UserAccount;

// Runs the file commands that arrive through the command channel, one at a time, on its own
// worker thread: encrypt, batch encrypt, decrypt, grant access, open the portal page, decrypt
// and open. Commands wait in the channel until someone has signed in (setSignedIn), so none
// runs without an account and none is lost.
class ContextMenuHandler {
public:
    ContextMenuHandler(UserAccount* userAccount, RestApi* restApi, InstanceChannel* instanceChannel,
                       Settings* userSettings);
    // Stops the worker after the command in progress. Keeps the GUI thread's events flowing
    // while it waits, so a command that still talks to its windows can finish.
    ~ContextMenuHandler();

    ContextMenuHandler(const ContextMenuHandler&) = delete;
    ContextMenuHandler& operator=(const ContextMenuHandler&) = delete;

    // From the first successful sign-in on, the worker takes commands out of the channel.
    void setSignedIn();

    // Parses and runs one command string. Never throws: a failing action is reported
    // through onActionFailed and the next command still runs.
    void ProcessCommand(const std::string& command);

    // A file action that did not complete, with a message for the user (worker thread).
    std::function<void(const std::string& message)> onActionFailed;
    // Something the user should know that is not a failure, such as a file of the older
    // format (worker thread).
    std::function<void(const std::string& message)> onActionNotice;
    // A file action that completed: what was written where, and the folder it is in (worker
    // thread).
    std::function<void(const std::string& message, const std::string& folder)> onActionDone;
    // Opening a decrypted file or a web page; replaceable for tests.
    std::function<bool(const std::string& path)> openFile;
    // Asks what to do with a file of other contents at a decrypted file's name (worker
    // thread; by default the question box on the GUI thread).
    std::function<ExistingOutput(const std::string& existingPath)> askAboutExistingFile;
    std::function<bool(const std::string& url)> openUrl;

    ProgressWindow& progressWindow() { return progressView; }
    ManagePermissionsWindow& permissionsWindow() { return permissions; }

private:
    void HandleCommands();
    void run(const std::string& name, const std::string& path);
    void encryptOne(const std::string& path, bool askForRecipients);
    void encryptBatch(const std::vector<std::string>& paths);
    static std::vector<std::string> batchPaths(const CommandLine::Command& command);
    void decrypt(const std::string& path, bool openAfterwards);
    void manageAccess(const std::string& path);
    void openPortal(const std::string& path);
    void fail(const std::string& message);
    void done(const std::string& message, const std::string& writtenPath);
    static std::string fileNameOf(const std::string& path);

    UserAccount* account;
    RestApi* api;
    InstanceChannel* channel;
    Settings* settings;
    FileActions actions;
    std::atomic<bool> stop{false};
    std::atomic<bool> signedIn{false};
    std::atomic<bool> finished{false};
    ProgressWindow progressView;
    ManagePermissionsWindow permissions;
    std::thread worker; // started last, once the windows exist
};
