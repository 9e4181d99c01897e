#pragma once

#include "updater/UpdateDownload.h"

#include <QProgressDialog>
#include <QString>

#include <string>

// Start-up version check and update, as the user sees it: the dialog that shows the
// download's progress (UpdateDownload does the check, the download and the verification).
// When the signed manifest names this platform and a strictly newer version than the
// installed one, it shows the download, starts the verified installer and quits the
// application. In every other case (same version, unknown version, a failed, cancelled or
// unverifiable download) it emits startLogin so that the sign-in goes on.
class Updater : public QProgressDialog {
    Q_OBJECT

public:
    Updater();
    ~Updater() override;

    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The start-up decision; called once, before the event loop runs.
    void Start();
    // True (after emitting updateNeeds) when both versions are known and the listed one is
    // strictly newer.
    bool CheckForUpdate();
    // Version of the installed program; "invalid_version" when unknown.
    std::string LocalVersion();
    // Version of the signed manifest the server lists for this platform (see
    // UpdateDownload::latestVersion()).
    std::string LatestVersion();
    // Starts the download and returns at once.
    void Download();
    // Starts the downloaded installer, only once it has been verified. True when it started.
    bool LaunchInstaller();

    // Where the verified installer is placed: the cache directory + "VelmoraInstaller".
    static std::string installerPath();

signals:
    void setText(QString);
    void startLogin();
    void updateNeeds(std::string local, std::string remote);
    void progressChanged(int);

private slots:
    void showUpdateMessage(std::string local, std::string remote);
    void stopDownload();
    void runUpdater();

private:
    // Runs on the GUI thread once the download has ended.
    void finishDownload(UpdateDownload::Outcome outcome, const QString& detail);
    // Starts the saved installer and quits, or says why not.
    void install();
    // Leaves the update: hides the dialog, shows why (when there is a reason) and lets the
    // sign-in go on.
    void continueToLogin(const QString& message);
    void showBusy();

    UpdateDownload download;
};
