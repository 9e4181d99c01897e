#pragma once

#include "api/HttpExchange.h"
#include "updater/VersionEntry.h"

#include <QProgressDialog>
#include <QString>

#include <pplx/pplxtasks.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace web::http {
class http_response;
}

// Start-up version check and update. Reads the update manifest the key server lists for this
// platform (platform, version, installer SHA-256, signed with the publisher's Ed25519 key);
// when its signature verifies, it names this platform and a strictly newer version than the
// installed one, it downloads the installer into the user's cache directory with progress in
// this dialog, checks its SHA-256 against the manifest and the publisher's signature over its
// bytes, starts it and quits the application. In every other case
// (same version, unknown version, a failed, cancelled or unverifiable download) it emits
// startLogin so that the sign-in goes on.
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
    // Version of the signed manifest the server lists for this platform, and sets
    // downloadLink; "invalid_version" when the server cannot be reached, its answer lacks a
    // member, or the manifest is not signed with the built-in key or names another platform. Blocks for at most the
    // version time-out.
    std::string LatestVersion();
    // Starts the download chain and returns at once.
    void Download();
    // Starts the downloaded installer, only once it has been verified. True when it started.
    bool LaunchInstaller();

    // Where the verified installer is placed: the cache directory + "VelmoraInstaller".
    static std::string installerPath();

    static constexpr std::size_t chunkSize = 8096;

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
    enum class Outcome { Complete, Invalid, Cancelled, Failed };
    struct Transfer;

    pplx::task<web::http::http_response> fetch(const std::string& link, const std::string& url, int redirectsLeft,
                                               const pplx::cancellation_token& token);
    pplx::task<void> receive(std::shared_ptr<Transfer> transfer, web::http::http_response response);
    pplx::task<void> copyChunks(std::shared_ptr<Transfer> transfer);
    void reportProgress(const Transfer& transfer);
    static pplx::task<void> closeFile(std::shared_ptr<Transfer> transfer, pplx::task<void> copied);
    std::pair<Outcome, QString> conclude(const Transfer& transfer, const std::string& partial,
                                         const VersionEntry& expected, pplx::task<void> done) const;
    // Runs on the GUI thread once the download chain has ended.
    void finishDownload(Outcome outcome, const QString& detail);
    // Leaves the update: hides the dialog, shows why (when there is a reason) and lets the
    // sign-in go on.
    void continueToLogin(const QString& message);
    void showBusy();

    // The version check's and the download's requests; declared first, so they are released
    // after the download chain has ended.
    HttpExchange versionHttp;
    HttpExchange downloadHttp;
    std::string downloadLink;
    // Set by stopDownload on the GUI thread, read by the download chain.
    std::atomic<bool> stopRequested{false};
    pplx::task<void> downloadTask;
    pplx::cancellation_token_source cancellation;
    VersionEntry latest;
    bool downloadStarted = false;
    bool verified = false;
};
