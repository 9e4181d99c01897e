// The download host, the health check every site answers, and form decoding.
#include "HandlerFixture.h"

#include "keyserver/sites/DownloadHandler.h"
#include "keyserver/sites/FormData.h"

#include <boost/filesystem.hpp>

#include <fstream>
#include <functional>
#include <stdexcept>

namespace fs = boost::filesystem;

TEST(FormDataTest, DecodesFormsAndQueries)
{
    // Traced: in "b=x+y%21" the '+' becomes a space and %21 becomes '!', giving "x y!"; "c" has no
    // '=' yet still counts as present; "%41" decodes to "A".
    const auto f = FormData::parse("a=1&b=x+y%21&c&d=%zz&e=%41");
    EXPECT_EQ(f.value("a"), "1");
    EXPECT_EQ(f.value("b"), "x y!");
    EXPECT_TRUE(f.has("c"));
    // An escape whose two characters are not hex digits is kept as written, rather than dropped or
    // failing the parse.
    EXPECT_EQ(f.value("d"), "%zz");
    EXPECT_EQ(f.value("e"), "A");
    // A '%' followed by fewer than two characters is likewise returned unchanged.
    EXPECT_EQ(FormData::decode("%4"), "%4");
}

// Each test gets a temporary tree: an installers directory for the handler to serve, a file beside
// it that must stay out of reach, and a symlink inside the directory that points at that file.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // unique_path fills each % with a random hex digit, so concurrent runs get separate
        // directories.
        root = fs::temp_directory_path() / fs::unique_path("velmora-download-%%%%%%%%");
        fs::create_directories(root / "installers");
        std::ofstream(root / "installers" / "VelmoraInstaller.exe") << "installer";
        std::ofstream(root / "secret.txt") << "secret";
        // link.exe sits in the served directory but resolves outside it; the test below expects it
        // to be refused like any other way out.
        fs::create_symlink(root / "secret.txt", root / "installers" / "link.exe");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(DownloadTest, ServesPlainFileNamesInsideTheDirectoryOnly)
{
    DownloadHandler handler((root / "installers").string());
    const auto ok = handler.respond(KeyServerTest::request("GET", "/VelmoraInstaller.exe"));
    EXPECT_EQ(ok.status, 200);
    // A served file comes back as a path in filePath, resolved to the file under the installers
    // directory.
    EXPECT_EQ(fs::path(ok.filePath), root / "installers" / "VelmoraInstaller.exe");
    // Each path leaves the directory (plain, percent-encoded or doubled-slash traversal), or names
    // the directory itself, a dot-file, a subdirectory, the outward symlink or a missing file;
    // every one gets 404 and no file path.
    for (const std::string path : {"/", "/../secret.txt", "/..", "/.hidden", "/sub/VelmoraInstaller.exe", "/link.exe",
                                   "/missing.exe", "/%2e%2e/secret.txt", "//etc/passwd"}) {
        const auto r = handler.respond(KeyServerTest::request("GET", path));
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_TRUE(r.filePath.empty()) << path;
    }
    // An existing file asked for with a method other than GET is refused with 405, not served.
    EXPECT_EQ(handler.respond(KeyServerTest::request("POST", "/VelmoraInstaller.exe", "x")).status, 405);
}

// A load balancer asks /healthz: 200 only while the database answers; a failing or throwing
// check is a 503, and only GET and HEAD of that exact path are health checks.
TEST(HealthCheckTest, AnswersWhatTheDatabaseCheckSays)
{
    // One row per request: the database check the handler is given, the request method and path,
    // and the status expected.
    struct Case {
        std::function<bool()> check;
        std::string method;
        std::string path;
        int status;
    };
    const Case cases[] = {
        {[] { return true; }, "GET", "/healthz", 200},
        {[] { return true; }, "HEAD", "/healthz", 200},
        {[] { return false; }, "GET", "/healthz", 503},
        {[]() -> bool { throw std::runtime_error("connection refused"); }, "GET", "/healthz", 503},
        {[] { return true; }, "POST", "/healthz", 405},
        {[] { return true; }, "GET", "/healthz/x", 404},
    };
    for (const auto& c : cases) {
        // A fresh handler per row keeps one row's check from carrying over; the directory need not
        // exist for these health answers.
        DownloadHandler handler("/nonexistent");
        handler.setHealthCheck(c.check);
        EXPECT_EQ(handler.respond(KeyServerTest::request(c.method, c.path)).status, c.status)
            << c.method << " " << c.path;
    }
}
