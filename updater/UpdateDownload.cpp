#include "updater/UpdateDownload.h"

#include "api/ApiUrls.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "qtsupport/ThreadHandOver.h"
#include "updater/InstallerCheck.h"
#include "manifest/UpdateManifest.h"

#include <QFile>

#include <cpprest/containerstream.h>
#include <cpprest/filestream.h>
#include <cryptopp/sha.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

const char* const invalidVersion = "invalid_version";

// Bounds on every network wait, so that start-up always reaches the sign-in.
constexpr std::chrono::seconds versionTimeout{10};
constexpr std::chrono::seconds downloadTimeout{30};

} // namespace

struct UpdateDownload::Transfer {
    concurrency::streams::ostream file;
    bool fileOpen = false;
    concurrency::streams::istream body;
    bool lengthKnown = false;
    std::uint64_t total = 0;
    std::uint64_t count = 0;
    // The size the publisher signed: the download may not grow past it.
    std::uint64_t signedSize = 0;
    // SHA-256 of the bytes as they arrive (final once the body has ended), so the file need
    // not be read again to hash it.
    CryptoPP::SHA256 digest;
    std::string finalDigest;
};

namespace {

constexpr int maxRedirects = 3;

bool isRedirect(web::http::status_code status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The same scheme, host and port: a redirect may not take the download elsewhere.
bool sameOrigin(const web::uri& a, const web::uri& b)
{
    const auto port = [](const web::uri& u) { return u.port() > 0 ? u.port() : (u.scheme() == U("https") ? 443 : 80); };
    return a.scheme() == b.scheme() && a.host() == b.host() && port(a) == port(b);
}

} // namespace

UpdateDownload::UpdateDownload()
    : versionHttp(HttpExchange::Settings{versionTimeout, {}})
    , downloadHttp(HttpExchange::Settings{downloadTimeout, {}, false})
{
}

UpdateDownload::~UpdateDownload()
{
    stopRequested = true;
    cancellation.cancel();
    if (!downloadStarted)
        return;
    try {
        downloadTask.wait();
    } catch (...) {
        // The chain's own last step catches everything; nothing is left to report.
    }
    // The chain's final step can no longer reach this object: drop what it left behind.
    if (!verified)
        std::remove((installerPath() + ".part").c_str());
}

std::string UpdateDownload::latestVersion()
{
    downloadLink.clear();
    latest = VersionEntry();
    try {
        const ApiUrls urls = ApiUrls::fromEnvironment();
        const web::http::http_response response =
            versionHttp.get(urls.versionsUrl(), pplx::cancellation_token::none()).get();
        if (response.status_code() != web::http::status_codes::OK)
            return invalidVersion;
        const auto entry = VersionEntry::fromReply(response.extract_json(true).get(), VersionEntry::platformName());
        if (!entry)
            return invalidVersion;
        // The version and digest count only as the publisher signed them, for this platform.
        const InstallerCheck check(InstallerCheck::builtInPublicKey());
        if (!check.verifies(entry->manifest, entry->manifestSignature))
            return invalidVersion;
        const auto manifest = UpdateManifest::parse(entry->manifest);
        if (!manifest || manifest->platform != VersionEntry::platformName())
            return invalidVersion;
        latest = *entry;
        latest.version = manifest->version;
        latest.sha256 = manifest->sha256;
        latest.size = manifest->size;
        downloadLink = urls.downloadBase() + entry->link;
        return manifest->version;
    } catch (const std::exception&) {
        return invalidVersion;
    }
}

std::string UpdateDownload::installerPath()
{
#ifdef _WIN32
    return platform::joinPath(platform::cacheDirectory(), "VelmoraInstaller.exe");
#else
    return platform::joinPath(platform::cacheDirectory(), "VelmoraInstaller");
#endif
}

void UpdateDownload::start()
{
    using utility::conversions::to_string_t;
    const std::string target = installerPath();
    // Written under a temporary name and renamed only once complete and verified, so no
    // partial or unchecked file ever carries the installer's name.
    const std::string partial = target + ".part";
    std::remove(target.c_str());
    std::remove(partial.c_str());
    verified = false;
    downloadStarted = true;
    stopRequested = false;
    cancellation = pplx::cancellation_token_source();
    const pplx::cancellation_token token = cancellation.get_token();
    const std::string link = downloadLink;
    const VersionEntry expected = latest;
    auto transfer = std::make_shared<Transfer>();
    transfer->signedSize = expected.size;

    downloadTask =
        concurrency::streams::fstream::open_ostream(to_string_t(partial),
                                                    std::ios::out | std::ios::binary | std::ios::trunc)
            .then([this, transfer, link, token](concurrency::streams::ostream file) {
                transfer->file = file;
                transfer->fileOpen = true;
                return fetch(link, link, maxRedirects, token);
            })
            .then([this, transfer](web::http::http_response response) { return receive(transfer, response); })
            .then([transfer](pplx::task<void> copied) { return closeFile(transfer, copied); })
            .then([this, transfer, partial, expected](pplx::task<void> done) {
                const auto [outcome, detail] = conclude(*transfer, partial, expected, done);
                ThreadHandOver::post(this,
                                     [this, outcome = outcome, detail = detail] { emit finished(outcome, detail); });
            });
}

// Gets `url`, following at most `redirectsLeft` redirects, and only those that stay on the
// origin of `link` (the download host): a redirect elsewhere fails the download.
pplx::task<web::http::http_response> UpdateDownload::fetch(const std::string& link, const std::string& url,
                                                           int redirectsLeft, const pplx::cancellation_token& token)
{
    return downloadHttp.get(url, token)
        .then([this, link, url, redirectsLeft,
               token](web::http::http_response response) -> pplx::task<web::http::http_response> {
            if (!isRedirect(response.status_code()))
                return pplx::task_from_result(response);
            const auto location = response.headers().find(web::http::header_names::location);
            if (location == response.headers().end())
                throw std::runtime_error("the download host redirected without saying where");
            const web::uri next = web::uri(utility::conversions::to_string_t(url)).resolve_uri(location->second);
            if (!sameOrigin(next, web::uri(utility::conversions::to_string_t(link))))
                throw std::runtime_error("the download host redirected to " +
                                         utility::conversions::to_utf8string(next.host()) +
                                         ", which is not the download host; nothing was downloaded from there");
            if (redirectsLeft == 0)
                throw std::runtime_error("the download host redirected too often");
            return fetch(link, utility::conversions::to_utf8string(next.to_string()), redirectsLeft - 1, token);
        });
}

// The answer's headers: a refusal fails the transfer, and so does a length above the signed
// size; without a length the window shows a busy bar. Then the body is copied to the file.
pplx::task<void> UpdateDownload::receive(std::shared_ptr<Transfer> transfer, web::http::http_response response)
{
    if (response.status_code() != web::http::status_codes::OK)
        throw std::runtime_error("the download host answered with status " + std::to_string(response.status_code()));
    transfer->lengthKnown =
        response.headers().has(web::http::header_names::content_length) && response.headers().content_length() > 0;
    transfer->total = response.headers().content_length();
    if (transfer->lengthKnown && transfer->total != transfer->signedSize)
        throw std::runtime_error("the download host announced " + std::to_string(transfer->total) +
                                 " bytes where the signed update has " + std::to_string(transfer->signedSize));
    if (!transfer->lengthKnown)
        ThreadHandOver::post(this, [this] {
            if (!stopRequested)
                emit lengthUnknown();
        });
    transfer->body = response.body();
    return copyChunks(transfer);
}

// Closes the file whatever happened, then passes the copy's outcome on.
pplx::task<void> UpdateDownload::closeFile(std::shared_ptr<Transfer> transfer, pplx::task<void> copied)
{
    auto closed = transfer->fileOpen ? transfer->file.close() : pplx::task_from_result();
    return closed.then([copied](pplx::task<void> closing) {
        copied.get();
        closing.get();
    });
}

// What the finished transfer amounts to: complete only when every byte arrived, nobody
// stopped it and the file carries the expected digest and signature.
std::pair<UpdateDownload::Outcome, QString> UpdateDownload::conclude(const Transfer& transfer,
                                                                     const std::string& partial,
                                                                     const VersionEntry& expected,
                                                                     pplx::task<void> done) const
{
    Outcome outcome = Outcome::Complete;
    QString detail;
    try {
        done.get();
        if (transfer.count != transfer.signedSize)
            throw std::runtime_error("the download ended early");
    } catch (const pplx::task_canceled&) {
        outcome = Outcome::Cancelled;
    } catch (const std::exception& e) {
        outcome = Outcome::Failed;
        detail = QString::fromStdString(e.what());
    }
    if (stopRequested)
        outcome = Outcome::Cancelled;
    if (outcome == Outcome::Complete) {
        // The digest of the bytes as they arrived must be the signed one; only then is the file
        // read back (at most the signed size) for the publisher's signature over its bytes.
        const InstallerCheck check(InstallerCheck::builtInPublicKey());
        bool valid = InstallerCheck::sameDigest(transfer.finalDigest, expected.sha256);
        if (valid) {
            const auto bytes = platform::readFile(partial);
            valid = bytes && check.verifies(*bytes, expected.signature);
        }
        if (!valid)
            outcome = Outcome::Invalid;
    }
    return {outcome, detail};
}

pplx::task<void> UpdateDownload::copyChunks(std::shared_ptr<Transfer> transfer)
{
    auto chunk = std::make_shared<concurrency::streams::container_buffer<std::vector<std::uint8_t>>>();
    return transfer->body.read(*chunk, chunkSize).then([this, transfer, chunk](std::size_t read) -> pplx::task<void> {
        if (read == 0) {
            transfer->finalDigest.assign(CryptoPP::SHA256::DIGESTSIZE, '\0');
            transfer->digest.Final(reinterpret_cast<CryptoPP::byte*>(&transfer->finalDigest[0]));
            return pplx::task_from_result();
        }
        if (stopRequested)
            throw pplx::task_canceled();
        transfer->count += read;
        if (transfer->count > transfer->signedSize)
            throw std::runtime_error("the download is larger than the signed update");
        // The buffer may hold more than was read: only the first `read` bytes count.
        const std::uint8_t* bytes = chunk->collection().data();
        transfer->digest.Update(bytes, read);
        return transfer->file.streambuf()
            .putn_nocopy(bytes, read)
            .then([this, transfer, chunk, read](std::size_t written) {
                if (written != read)
                    throw std::runtime_error("the update could not be written to disk");
                reportProgress(*transfer);
                return copyChunks(transfer);
            });
    });
}

void UpdateDownload::reportProgress(const Transfer& transfer)
{
    if (!transfer.lengthKnown)
        return;
    const int percent =
        static_cast<int>(static_cast<double>(transfer.count) * 100.0 / static_cast<double>(transfer.total));
    // Emitted on the GUI thread, where the dialog lives; dropped once the user has cancelled,
    // or a late value would show the dialog again.
    ThreadHandOver::post(this, [this, percent] {
        if (!stopRequested)
            emit progressChanged(percent);
    });
}

void UpdateDownload::stop()
{
    stopRequested = true;
    cancellation.cancel();
}

bool UpdateDownload::save()
{
    const std::string target = installerPath();
    const std::string partial = target + ".part";
    if (std::rename(partial.c_str(), target.c_str()) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    QFile::setPermissions(QString::fromStdString(target), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    verified = true;
    return true;
}

void UpdateDownload::discard()
{
    std::remove((installerPath() + ".part").c_str());
}

void UpdateDownload::forgetInstaller()
{
    std::remove(installerPath().c_str());
    verified = false;
}

bool UpdateDownload::launchInstaller()
{
    if (!verified)
        return false;
    return platform::startProgram(installerPath(), {});
}
