// The whole update against a real velmora-keyserver over HTTPS: installers are published
// with "velmora-keyserver publish" and fetched by Updater::Start as at start-up.
#include "api/TlsRuntime.h"
#include "tests/support/FileContents.h"
#include "tests/support/KeyServerProcess.h"
#include "updater/Updater.h"

#include <gtest/gtest.h>

#include <cpprest/containerstream.h>
#include <cpprest/http_listener.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string devKey = std::string(VELMORA_SOURCE_DIR) + "/packaging/dev-keys/update-signing-dev.pem";
const std::string otherKey = std::string(VELMORA_TEST_DATA_DIR) + "/updater/other-signing-key.pem";
const std::string installerName = "velmora-installer.run";

// A loopback port nothing listens on.
int closedPort()
{
    // Binding with port zero, as the zero-initialised address leaves it, lets the kernel pick a
    // free loopback port; closing the socket leaves that port with no listener.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is read back from the socket, because the one chosen by the kernel is only known
    // after bind.
    return ntohs(address.sin_port);
}

// Runs the application's event loop as main() would, until quit() (0) or the watchdog (99).
int runApplication(int watchdogMs)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // 99 marks that the watchdog, not the code under test, ended the loop; callers compare against
    // 0 or 99 to tell the two apart.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(watchdogMs);
    return QCoreApplication::exec();
}

// A download host on a port of its own that answers every GET with `reply`. It presents the
// key server's certificate, which the client trusts.
class ScriptedDownloadHost {
public:
    using Reply = std::function<void(web::http::http_request)>;
    // The URL is fixed before the listener exists: a port found free by closedPort, which the
    // listener then opens.
    ScriptedDownloadHost(const std::string& certificateDir, Reply reply)
        : url("https://127.0.0.1:" + std::to_string(closedPort()) + "/")
    {
        TlsRuntime::keepUntilExit();
        web::http::experimental::listener::http_listener_config config;
        // Serves the key server's certificate and key from certificateDir, so the client, whose
        // SSL_CERT_FILE points at the key server's CA, accepts this host.
        config.set_ssl_context_callback([certificateDir](boost::asio::ssl::context& context) {
            context.use_certificate_chain_file(certificateDir + "/server.pem");
            context.use_private_key_file(certificateDir + "/server.key", boost::asio::ssl::context::pem);
        });
        listener = std::make_unique<web::http::experimental::listener::http_listener>(
            utility::conversions::to_string_t(url), config);
        listener->support(web::http::methods::GET, std::move(reply));
        // Waits until the listener is open, so a request made right after construction finds it
        // listening.
        listener->open().wait();
    }
    ~ScriptedDownloadHost() { listener->close().wait(); }

    const std::string url;

private:
    std::unique_ptr<web::http::experimental::listener::http_listener> listener;
};

// Sends `body` with chunked transfer encoding, so the reply has no Content-Length.
ScriptedDownloadHost::Reply chunkedBody(std::string body)
{
    return [body](web::http::http_request request) {
        request.reply(web::http::status_codes::OK, concurrency::streams::bytestream::open_istream(body),
                      "application/octet-stream");
    };
}

// Sends a redirect to `target` (its path appended to the requested one).
ScriptedDownloadHost::Reply redirectTo(std::string target)
{
    return [target](web::http::http_request request) {
        web::http::http_response response(web::http::status_codes::Found);
        // The requested path loses its leading slash because `target` ends in one, e.g.
        // "/velmora-installer.run" is sent to target + "velmora-installer.run".
        response.headers().add(web::http::header_names::location,
                               utility::conversions::to_string_t(target) + request.relative_uri().path().substr(1));
        request.reply(response);
    };
}

QMessageBox* updateMessage(const Updater& updater)
{
    // Null when the updater has shown no message; tests use this to tell a refused download from a
    // cancel.
    return updater.findChild<QMessageBox*>("Updater_message");
}

class UpdaterKeyServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Everything the client writes, VERSION and its cache, lives under the key server's own
        // directory, so each test starts empty.
        home = server.directory() + "/home/";
        fs::create_directories(home);
        fs::create_directories(server.directory() + "/upload");
        marker = server.directory() + "/installer-ran";
        // The environment points the updater at this key server for the version query and the
        // download, and at its CA so the HTTPS connections succeed.
        setenv("VELMORA_HOME", home.c_str(), 1);
        setenv("VELMORA_API_URL", server.apiUrl().c_str(), 1);
        setenv("VELMORA_DOWNLOAD_URL", server.downloadUrl().c_str(), 1);
        setenv("SSL_CERT_FILE", server.caFile().c_str(), 1);
        writeFile(home + "VERSION", "1.2.0.5\n");
    }

    // A shell-script installer that records that it ran; padded with a comment to `size`.
    std::string installer(std::size_t size = 0) const
    {
        // The marker path is quoted for the shell, and "exit 0" is the script's last line, which
        // refusedDownloadCases relies on.
        std::string script = "#!/bin/sh\necho installed > '" + marker + "'\nexit 0\n";
        if (script.size() < size) {
            // Pads to exactly `size` bytes: '#', then size - script.size() - 1 'x' counted after
            // the '#', then '\n'. For size 20000 the padded line adds 20000 minus the script's
            // length.
            script += '#';
            script.append(size - script.size() - 1, 'x');
            script += '\n';
        }
        return script;
    }

    void publish(const std::string& version, const std::string& bytes, const std::string& key = devKey,
                 const std::string& platform = "linux")
    {
        const std::string upload =
            server.directory() + "/upload/" + (platform == "linux" ? installerName : platform + "-" + installerName);
        writeFile(upload, bytes);
        QProcess publisher;
        // Merges stderr into stdout, so a failed publish shows the key server's whole message in
        // the assertion below.
        publisher.setProcessChannelMode(QProcess::MergedChannels);
        publisher.start(VELMORA_KEYSERVER_PATH,
                        {"publish", "--config", QString::fromStdString(server.configFile()), "--platform",
                         QString::fromStdString(platform), "--version", QString::fromStdString(version), "--installer",
                         QString::fromStdString(upload), "--signing-key", QString::fromStdString(key)});
        // ASSERT_* here only returns from this helper; the calling test goes on after a failed
        // publication.
        ASSERT_TRUE(publisher.waitForFinished(30000));
        ASSERT_EQ(publisher.exitCode(), 0) << publisher.readAll().toStdString();
    }

    std::string recordFile() const { return server.directory() + "/server/published-versions.ini"; }
    std::string servedInstaller() const { return server.directory() + "/server/installers/" + installerName; }

    // Replaces "key = ..." in every section of the record; an empty value drops the line.
    void editRecord(const std::string& key, const std::string& value)
    {
        std::istringstream lines(readFile(recordFile()));
        std::string line;
        std::string text;
        while (std::getline(lines, line)) {
            // rfind from position 0 is a prefix test: the line starts with "key = ".
            if (line.rfind(key + " = ", 0) == 0) {
                if (value.empty())
                    continue;
                // Every section is edited, so "version" or "manifest_signature" changes the
                // Windows and the Linux entry alike.
                line = key + " = " + value;
            }
            text += line + "\n";
        }
        writeFile(recordFile(), text);
    }

    // The value of "key = ..." in a section of the record.
    std::string recordValue(const std::string& section, const std::string& key) const
    {
        std::istringstream lines(readFile(recordFile()));
        std::string line;
        bool inSection = false;
        while (std::getline(lines, line)) {
            // A '[' line starts a new section, so inSection holds only while the lines belong to
            // the section asked for.
            if (!line.empty() && line[0] == '[')
                inSection = line == "[" + section + "]";
            else if (inSection && line.rfind(key + " = ", 0) == 0)
                return line.substr(key.size() + 3);
        }
        // Empty when the section or the key is absent.
        return {};
    }

    std::vector<std::string> cacheFiles() const
    {
        std::vector<std::string> names;
        // A cache directory that was never created counts as empty instead of throwing.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(home + "cache", ignored))
            names.push_back(entry.path().filename().string());
        return names;
    }

    bool installerRan(int waitMs) const
    {
        // Polls while processing events, because the installer runs as a separate process and may
        // finish after the application has quit.
        return QTest::qWaitFor([this] { return fs::exists(marker); }, waitMs);
    }

    KeyServerProcess server;
    std::string home;
    std::string marker;
    // Makes a scripted host the download host.
    void downloadFrom(ScriptedDownloadHost::Reply reply)
    {
        // The scripted host reuses the key server's certificate so the client trusts it like the
        // real download host.
        redirecting = std::make_unique<ScriptedDownloadHost>(server.directory() + "/server", std::move(reply));
        setenv("VELMORA_DOWNLOAD_URL", redirecting->url.c_str(), 1);
    }

    // Download hosts a test puts in place of the key server's.
    std::unique_ptr<ScriptedDownloadHost> redirecting;
    // Kept alive as a member so the redirect target still listens while the updater follows the
    // redirect.
    std::unique_ptr<ScriptedDownloadHost> elsewhere;

    // A start-up that finds no update: what the case puts in place, and the versions seen.
    struct NoUpdateCase {
        const char* name;
        std::function<void()> arrange;
        std::string expectedLocal;
        std::string expectedRemote;
    };
    std::vector<NoUpdateCase> noUpdateCases();
    // Publishes 1.2.0.6, then changes `key` of the record to `value` (empty: drops it).
    std::function<void()> publishedThenEdited(const std::string& key, const std::string& value)
    {
        // Captures key and value by copy, because the lambda runs after noUpdateCases has
        // returned.
        return [this, key, value] {
            publish("1.2.0.6", installer());
            editRecord(key, value);
        };
    }
    // A download that is refused or fails: what the case puts in place, and what the message says.
    struct RefusedDownloadCase {
        const char* name;
        std::function<void()> arrange;
        const char* message;
    };
    std::vector<RefusedDownloadCase> refusedDownloadCases();
};

std::vector<UpdaterKeyServerTest::NoUpdateCase> UpdaterKeyServerTest::noUpdateCases()
{
    return {
        {"equal versions", [&] { publish("1.2.0.5", installer()); }, "1.2.0.5", "1.2.0.5"},
        {"nothing published for this platform", [] {}, "1.2.0.5", "invalid_version"},
        {"server unreachable",
         [&] {
             // A published update that the client cannot see, because the API URL is moved to a
             // port with no listener.
             publish("1.2.0.6", installer());
             const std::string url = "https://127.0.0.1:" + std::to_string(closedPort()) + "/";
             setenv("VELMORA_API_URL", url.c_str(), 1);
         },
         "1.2.0.5", "invalid_version"},
        {"link missing", publishedThenEdited("link", ""), "1.2.0.5", "invalid_version"},
        {"signature missing", publishedThenEdited("signature", ""), "1.2.0.5", "invalid_version"},
        // A signed but older installer: no downgrade.
        {"older version", [&] { publish("1.2.0.4", installer()); }, "1.2.0.5", "1.2.0.4"},
        {"manifest signature missing", publishedThenEdited("manifest_signature", ""), "1.2.0.5", "invalid_version"},
        {"version raised without a new signature", publishedThenEdited("version", "9.0.0.0"), "1.2.0.5",
         "invalid_version"},
        {"recorded digest changed", publishedThenEdited("sha256", std::string(64, '0')), "1.2.0.5", "invalid_version"},
        {"signed with another key", [&] { publish("1.2.0.6", installer(), otherKey); }, "1.2.0.5", "invalid_version"},
        // The Windows installer's signed manifest offered to Linux.
        {"another platform's installer",
         [&] {
             publish("1.2.0.6", installer(), devKey, "windows");
             const std::string windowsSignature = recordValue("windows", "manifest_signature");
             publish("1.2.0.4", installer());
             editRecord("version", "1.2.0.6");
             editRecord("manifest_signature", windowsSignature);
         },
         "1.2.0.5", "invalid_version"},
        {"installed version unknown",
         [&] {
             publish("1.2.0.6", installer());
             fs::remove(home + "VERSION");
         },
         "invalid_version", "1.2.0.6"},
    };
}

std::vector<UpdaterKeyServerTest::RefusedDownloadCase> UpdaterKeyServerTest::refusedDownloadCases()
{
    return {
        {"installer changed on the download host",
         [&] {
             publish("1.2.0.6", installer());
             std::string changed = installer();
             // With no padding the script ends in "exit 0\n", so the second-to-last byte is the
             // '0'.
             changed[changed.size() - 2] = '1'; // "exit 1": same size, other bytes
             writeFile(servedInstaller(), changed);
         },
         "integrity check"},
        {"installer grown on the download host",
         [&] {
             publish("1.2.0.6", installer());
             // The digest and the signed size no longer match; the message names the size.
             writeFile(servedInstaller(), installer() + "# grown\n");
         },
         "where the signed update has"},
        {"installer signature wrong",
         [&] {
             publish("1.2.0.6", installer());
             // A genuine signature by the right key, but over the manifest text, not over the
             // installer bytes.
             editRecord("signature", recordValue("linux", "manifest_signature"));
         },
         "integrity check"},
        {"installer missing on the download host",
         [&] {
             publish("1.2.0.6", installer());
             fs::remove(servedInstaller());
         },
         "could not be downloaded"},
        // The genuine installer, but from another host the download host redirects to.
        {"redirect to another host",
         [&] {
             publish("1.2.0.6", installer());
             // The other host serves the genuine bytes, so only its being a different host can
             // cause the refusal.
             elsewhere = std::make_unique<ScriptedDownloadHost>(server.directory() + "/server",
                                                                chunkedBody(readFile(servedInstaller())));
             downloadFrom(redirectTo(elsewhere->url));
         },
         "not the download host"},
        // A length above the signed size is refused before a byte is written.
        {"announced length above the signed size",
         [&] {
             publish("1.2.0.6", installer());
             downloadFrom([](web::http::http_request request) {
                 web::http::http_response response(web::http::status_codes::OK);
                 response.set_body(std::string(4096, 'x'));
                 // The unsigned-long-long first factor keeps the 50e9 product from overflowing
                 // int; the length is announced but only 4096 bytes are sent.
                 response.headers().set_content_length(50ull * 1000 * 1000 * 1000);
                 request.reply(response);
             });
         },
         "where the signed update has"},
        // More bytes than were signed, without a length: cut off once past the signed size.
        {"body beyond the signed size",
         [&] {
             publish("1.2.0.6", installer());
             // Chunked, so the client learns of the extra 100000 bytes only while reading.
             downloadFrom(chunkedBody(readFile(servedInstaller()) + std::string(100000, '#')));
         },
         "larger than the signed update"},
    };
}

} // namespace

// --- No update: the sign-in goes on at once -------------------------------------------------

TEST_F(UpdaterKeyServerTest, NoUpdateWhenVersionsMatchOrCannotBeDetermined)
{
    for (const auto& c : noUpdateCases()) {
        SCOPED_TRACE(c.name);
        c.arrange();
        Updater updater;
        EXPECT_EQ(updater.LocalVersion(), c.expectedLocal);
        EXPECT_EQ(updater.LatestVersion(), c.expectedRemote);

        // The SIGNAL() string form is used because QSignalSpy here takes the old-style signature.
        QSignalSpy login(&updater, SIGNAL(startLogin()));
        int needs = 0;
        QObject::connect(&updater, &Updater::updateNeeds, [&needs](std::string, std::string) { ++needs; });
        updater.Start();
        EXPECT_EQ(login.count(), 1); // before the event loop, as at start-up
        EXPECT_EQ(needs, 0);
        // Lets queued events run, so an update started late would show the dialog or touch the
        // cache.
        QTest::qWait(50);
        EXPECT_FALSE(updater.isVisible());
        EXPECT_TRUE(cacheFiles().empty());
        // The key server logs download requests, and the shared log must stay free of one in every
        // case.
        EXPECT_EQ(server.log().find("download GET"), std::string::npos);

        // Back to the starting point for the next case.
        setenv("VELMORA_API_URL", server.apiUrl().c_str(), 1);
        writeFile(home + "VERSION", "1.2.0.5\n");
        // Removing the record makes the next case start with nothing published.
        fs::remove(recordFile());
    }
}

// --- Update: download, verify, launch, quit -------------------------------------------------

TEST_F(UpdaterKeyServerTest, NewerVersionDownloadsVerifiesLaunchesAndQuits)
{
    // A 20000-byte installer gives the download several chunks, so progress is reported more than
    // once.
    publish("1.2.0.10", installer(20000)); // numbers compare as numbers: 10 > 5
    Updater updater;
    QSignalSpy login(&updater, SIGNAL(startLogin()));
    std::vector<std::pair<std::string, std::string>> needs;
    QObject::connect(&updater, &Updater::updateNeeds,
                     [&needs](std::string local, std::string remote) { needs.emplace_back(local, remote); });
    QSignalSpy progress(&updater, SIGNAL(progressChanged(int)));

    updater.Start();
    // Start shows the dialog at once, before the event loop runs the download.
    EXPECT_TRUE(updater.isVisible());
    EXPECT_EQ(updater.windowTitle(), "New Velmora Version is there");
    EXPECT_EQ(updater.objectName(), "Updater");
    EXPECT_EQ(updater.labelText(), "Downloading Updates");
    ASSERT_EQ(needs.size(), 1u);
    EXPECT_EQ(needs[0].first, "1.2.0.5");
    EXPECT_EQ(needs[0].second, "1.2.0.10");

    // 0 means the updater itself quit the application after launching the installer; 99 would mean
    // the 30-second watchdog fired.
    EXPECT_EQ(runApplication(30000), 0) << "the application did not quit after starting the installer: "
                                        << (updateMessage(updater) ? updateMessage(updater)->text().toStdString() : "");
    EXPECT_TRUE(installerRan(10000));
    EXPECT_EQ(login.count(), 0);

    // 20000 bytes in chunks of 8096, 8096 and 3808 bytes.
    std::vector<int> values;
    for (const auto& arguments : progress)
        values.push_back(arguments[0].toInt());
    // 8096 of 20000 bytes is 40.48 and 16192 is 80.96, yet the values are 40 and 80: the
    // percentage is truncated, not rounded.
    EXPECT_EQ(values, (std::vector<int>{40, 80, 100}));
    EXPECT_EQ(updater.value(), 100);

    // Only the verified installer is left in the cache, executable by its owner only.
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{"VelmoraInstaller"});
    EXPECT_EQ(readFile(Updater::installerPath()), installer(20000));
    const auto permissions = fs::status(Updater::installerPath()).permissions();
    EXPECT_NE(permissions & fs::perms::owner_exec, fs::perms::none);
    // Group and others get no permission bits at all, not even read.
    EXPECT_EQ(permissions & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

// --- Refused or failed downloads: nothing runs, nothing stays, the sign-in goes on ----------

TEST_F(UpdaterKeyServerTest, UnverifiedOrFailedDownloadIsRemovedAndLoginGoesOn)
{
    for (const auto& c : refusedDownloadCases()) {
        SCOPED_TRACE(c.name);
        c.arrange();
        Updater updater;
        QSignalSpy login(&updater, SIGNAL(startLogin()));
        updater.Start();
        // Waits for the sign-in signal, which arrives only after the download has failed or been
        // refused.
        ASSERT_TRUE(login.wait(90000)); // a bound for the slowest builds (ThreadSanitizer), not a speed target
        EXPECT_EQ(login.count(), 1);
        EXPECT_FALSE(updater.isVisible());
        QMessageBox* message = updateMessage(updater);
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->isVisible());
        // The message text, not its kind, tells the cases apart; each case names a fragment of its
        // own message.
        EXPECT_NE(message->text().toStdString().find(c.message), std::string::npos) << message->text().toStdString();
        // The application keeps running: nobody asked it to quit.
        EXPECT_EQ(runApplication(300), 99);
        EXPECT_FALSE(installerRan(200));
        EXPECT_TRUE(cacheFiles().empty());
        EXPECT_EQ(login.count(), 1);
        // Undoes the case: no record, the key server's download URL again, and both scripted hosts
        // closed.
        fs::remove(recordFile());
        setenv("VELMORA_DOWNLOAD_URL", server.downloadUrl().c_str(), 1);
        redirecting.reset();
        elsewhere.reset();
    }
}

TEST_F(UpdaterKeyServerTest, CancelStopsTheDownloadRemovesThePartAndLoginGoesOn)
{
    // A 64 MiB installer keeps the download running long enough for Cancel to arrive in the
    // middle.
    publish("1.2.0.6", installer(64 * 1024 * 1024));
    Updater updater;
    QSignalSpy login(&updater, SIGNAL(startLogin()));
    QSignalSpy progress(&updater, SIGNAL(progressChanged(int)));
    // The user presses the dialog's Cancel button once the first chunk has arrived.
    bool pressed = false;
    // With &updater as context the handler runs in the updater's thread; `pressed` limits it to
    // one click, the first progress signal.
    QObject::connect(&updater, &Updater::progressChanged, &updater, [&] {
        if (pressed)
            return;
        pressed = true;
        auto* cancel = updater.findChild<QPushButton*>();
        // A failing ASSERT here returns only from the handler, not from the test.
        ASSERT_NE(cancel, nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    updater.Start();
    ASSERT_TRUE(login.wait(90000)); // a bound for the slowest builds (ThreadSanitizer), not a speed target
    EXPECT_FALSE(updater.isVisible());
    EXPECT_EQ(updateMessage(updater), nullptr) << "a cancel needs no message";
    ASSERT_FALSE(progress.isEmpty());
    // Cancelling after the first chunk must leave the last reported value below 100.
    EXPECT_LT(progress.last()[0].toInt(), 100) << "the download ran to the end";
    EXPECT_EQ(runApplication(300), 99);
    EXPECT_FALSE(installerRan(200));
    EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(UpdaterKeyServerTest, DestroyingTheUpdaterDuringTheDownloadStopsIt)
{
    publish("1.2.0.6", installer(64 * 1024 * 1024));
    {
        Updater updater;
        QSignalSpy progress(&updater, SIGNAL(progressChanged(int)));
        // Waits for the first progress report, so the updater is destroyed while its download is
        // still running.
        updater.Start();
        ASSERT_TRUE(progress.wait(30000));
    }
    // Gives a download that outlived the updater time to write to the cache before the checks.
    QTest::qWait(100);
    EXPECT_FALSE(installerRan(200));
    EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(UpdaterKeyServerTest, ReplyWithoutLengthShowsABusyIndicator)
{
    publish("1.2.0.6", installer(20000));
    ScriptedDownloadHost host(server.directory() + "/server", chunkedBody(readFile(servedInstaller())));
    setenv("VELMORA_DOWNLOAD_URL", host.url.c_str(), 1);
    Updater updater;
    QSignalSpy progress(&updater, SIGNAL(progressChanged(int)));
    updater.Start();
    EXPECT_EQ(runApplication(30000), 0);
    EXPECT_TRUE(installerRan(10000));
    // A range of 0 to 0 is the busy indicator used when the reply has no Content-Length.
    EXPECT_EQ(updater.minimum(), 0);
    EXPECT_EQ(updater.maximum(), 0);
    EXPECT_TRUE(progress.isEmpty()) << "a percentage of an unknown total";
}
