#pragma once

#include "api/HttpExchange.h"
#include "updater/VersionEntry.h"

#include <QObject>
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

// The update itself, without a window: reads the signed manifest the key server lists for this
// platform, downloads the installer it names into the user's cache directory (under a
// temporary name, following redirects only on the download host), checks the bytes against
// the signed size, SHA-256 and the publisher's signature, and saves and starts the installer.
// Progress and the end of the download are signalled on this object's thread.
class UpdateDownload : public QObject {
    Q_OBJECT

public:
    enum class Outcome { Complete, Invalid, Cancelled, Failed };

    UpdateDownload();
    // Stops a download under way and waits for it; a download not saved is removed.
    ~UpdateDownload() override;

    UpdateDownload(const UpdateDownload&) = delete;
    UpdateDownload& operator=(const UpdateDownload&) = delete;

    // Version of the signed manifest the server lists for this platform; remembers what to
    // download. "invalid_version" when the server cannot be reached, its answer lacks a member,
    // or the manifest is not signed with the built-in key or names another platform. Blocks
    // for at most the version time-out.
    std::string latestVersion();
    // Starts the download of the version latestVersion() found and returns at once; ends in
    // one finished() signal.
    void start();
    // Stops the download; what it received is not used.
    void stop();
    bool stopped() const { return stopRequested; }
    // Renames the verified download to installerPath(), owner-only and executable. False
    // (and the download removed) when it could not be saved.
    bool save();
    // Removes the download under its temporary name.
    void discard();
    // Starts the saved installer, only once it has been verified. True when it started.
    bool launchInstaller();
    // Removes the saved installer (it could not be started).
    void forgetInstaller();

    // Where the verified installer is placed: the cache directory + "VelmoraInstaller".
    static std::string installerPath();

    static constexpr std::size_t chunkSize = 8096;

signals:
    // Percent of the installer received; only when its length is known.
    void progressChanged(int percent);
    // The download host did not say how long the installer is.
    void lengthUnknown();
    // The download has ended; `detail` says why it failed.
    void finished(UpdateDownload::Outcome outcome, const QString& detail);

private:
    struct Transfer;

    pplx::task<web::http::http_response> fetch(const std::string& link, const std::string& url, int redirectsLeft,
                                               const pplx::cancellation_token& token);
    pplx::task<void> receive(std::shared_ptr<Transfer> transfer, web::http::http_response response);
    pplx::task<void> copyChunks(std::shared_ptr<Transfer> transfer);
    void reportProgress(const Transfer& transfer);
    static pplx::task<void> closeFile(std::shared_ptr<Transfer> transfer, pplx::task<void> copied);
    std::pair<Outcome, QString> conclude(const Transfer& transfer, const std::string& partial,
                                         const VersionEntry& expected, pplx::task<void> done) const;

    // The version check's and the download's requests; declared first, so they are released
    // after the download chain has ended.
    HttpExchange versionHttp;
    HttpExchange downloadHttp;
    std::string downloadLink;
    // Set by stop() on the GUI thread, read by the download chain.
    std::atomic<bool> stopRequested{false};
    pplx::task<void> downloadTask;
    pplx::cancellation_token_source cancellation;
    VersionEntry latest;
    bool downloadStarted = false;
    bool verified = false;
};
