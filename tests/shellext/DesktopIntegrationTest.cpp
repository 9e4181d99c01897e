// The Linux installation and desktop registration, for real: cmake --install of
// the desktop component into a private prefix, scripts/install-desktop into
// private XDG directories, then the desktop tools' own view of the result.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// status is the command's exit code, or -1 when popen fails or the command did not exit normally;
// output holds stdout and stderr together.
struct Result {
    int status;
    std::string output;
};

// Wraps s in single quotes for sh, turning each embedded quote into '\'' (close, escaped quote,
// reopen); for example it's becomes 'it'\''s'.
std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each search restarts one character after the previous match, so overlapping matches count: "aa"
// in "aaa" gives 2.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class DesktopIntegration : public ::testing::Test {
protected:
    // Runs once for the whole suite: every test reads the same install and registration results
    // and the same registered state, and the Thunar test must leave things registered again for
    // the others.
    static void SetUpTestSuite()
    {
        // Named by process id so concurrent runs do not share a directory; remove_all clears
        // leftovers from an earlier run with the same id.
        root = fs::temp_directory_path() / ("velmora-desktop-test-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "config" / "Thunar");
        fs::create_directories(root / "data");
        // The space in the prefix forces every generated command, menu entry and desktop entry to
        // quote the install path.
        prefix = root / "prefix with space";
        // A custom action of the user's own, which registration must keep.
        std::ofstream(root / "config" / "Thunar" / "uca.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<icon>utilities-terminal</icon>\n"
               "\t<name>Open Terminal Here</name>\n\t<unique-id>1234-1</unique-id>\n"
               "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
               "\t<patterns>*</patterns>\n\t<directories/>\n</action>\n</actions>\n";
        // Results are stored, not asserted, so each test can fail on its own and print the
        // command's output.
        installed = run("cmake --install " + quote(VELMORA_BINARY_DIR) + " --prefix " + quote(prefix.string()) +
                        " --component desktop");
        registered = installDesktop("--no-install");
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    static Result run(const std::string& command)
    {
        // Every command runs with private XDG data and config homes, so the tools read and write
        // only inside root; the system data dirs stay visible, which the text/plain check of
        // plain.txt depends on.
        const std::string env = "XDG_DATA_HOME=" + quote((root / "data").string()) +
            " XDG_CONFIG_HOME=" + quote((root / "config").string()) + " XDG_DATA_DIRS=/usr/local/share:/usr/share ";
        Result r{-1, {}};
        // 2>&1 merges stderr into the captured output, so failure messages reach the assertion
        // text.
        FILE* pipe = ::popen((env + command + " 2>&1").c_str(), "r");
        if (pipe == nullptr)
            return r;
        std::array<char, 4096> buffer;
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            r.output.append(buffer.data(), n);
        const int status = ::pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    static Result installDesktop(const std::string& options)
    {
        return run(quote(std::string(VELMORA_SOURCE_DIR) + "/scripts/install-desktop") + " --prefix " +
                   quote(prefix.string()) + " " + options);
    }

    // Strips the trailing newline and spaces xdg-mime prints, so the type compares exactly.
    static std::string mimeTypeOf(const fs::path& file)
    {
        std::string out = run("xdg-mime query filetype " + quote(file.string())).output;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }

    // A path under the private XDG_DATA_HOME, where registration places its files.
    static fs::path data(const std::string& rel) { return root / "data" / rel; }

    static inline fs::path root;
    static inline fs::path prefix;
    static inline Result installed;
    static inline Result registered;
};

TEST_F(DesktopIntegration, InstallLaysOutTheXdgLocations)
{
    ASSERT_EQ(installed.status, 0) << installed.output;
    const char* files[] = {
        "bin/velmora-shell",
        "share/applications/velmora.desktop",
        "share/mime/packages/velmora.xml",
        "share/icons/hicolor/256x256/apps/velmora.png",
        "share/nautilus-python/extensions/velmora-nautilus.py",
        "share/velmora/nautilus-scripts/Encrypt",
        "share/kio/servicemenus/velmora-velm.desktop",
        "share/kservices5/ServiceMenus/velmora-batch.desktop",
        "share/nemo/actions/velmora-encrypt.nemo_action",
        "share/velmora/thunar/velmora-uca.xml",
    };
    for (const char* f : files)
        EXPECT_TRUE(fs::is_regular_file(prefix / f)) << f;
    // The launcher must be executable; access with X_OK checks that for the current user.
    EXPECT_EQ(::access((prefix / "bin/velmora-shell").c_str(), X_OK), 0);
    // Plasma 6 runs only executable service menus.
    EXPECT_EQ(::access((prefix / "share/kio/servicemenus/velmora-encrypt.desktop").c_str(), X_OK), 0);
}

// Every menu item of every file manager calls the installed launcher, by its
// quoted absolute path, with a command word the launcher knows.
TEST_F(DesktopIntegration, EveryMenuItemCallsTheLauncher)
{
    // The command words a menu item may pass; each must occur at least once, and no other word may
    // appear.
    const std::set<std::string> words = {"encrypt",      "decrypt",      "manag-access",
                                         "go-to-ptoral", "bunch-encrpt", "double-click"};
    // Matches the three call syntaxes in the installed files: Exec= lines, <command> elements and
    // exec statements, each naming a double-quoted program, a lower-case word, then " -- ".
    const std::regex call("(?:Exec=|<command>|exec )\"([^\"]+)\" ([a-z-]+) -- ");
    std::set<std::string> seen;
    size_t calls = 0;
    for (const auto& entry : fs::recursive_directory_iterator(prefix / "share")) {
        // The icon and the MIME package hold no menu items.
        if (!entry.is_regular_file() || entry.path().extension() == ".png" || entry.path().filename() == "velmora.xml")
            continue;
        const std::string text = readText(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
            ++calls;
            EXPECT_EQ((*it)[1].str(), (prefix / "bin/velmora-shell").string()) << entry.path();
            EXPECT_EQ(words.count((*it)[2].str()), 1u) << entry.path() << ": " << (*it)[2];
            seen.insert((*it)[2].str());
        }
        // No file may keep the unreplaced placeholder for the launcher path.
        EXPECT_EQ(text.find("@VELMORA_SHELL@"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(seen, words);
    // More than 15 calls overall, so a menu family that lost its items would show up here.
    EXPECT_GT(calls, 15u);
    // The Nautilus extension names the same launcher.
    EXPECT_NE(readText(prefix / "share/nautilus-python/extensions/velmora-nautilus.py")
                  .find("VELMORA_SHELL = \"" + (prefix / "bin/velmora-shell").string() + "\""),
              std::string::npos);
}

TEST_F(DesktopIntegration, DesktopEntryValidatesAndOpensOurType)
{
    const Result r = run("desktop-file-validate " + quote((prefix / "share/applications/velmora.desktop").string()));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("error"), std::string::npos) << r.output;
    const std::string entry = readText(prefix / "share/applications/velmora.desktop");
    EXPECT_NE(entry.find("\nMimeType=application/x-velmora;\n"), std::string::npos);
    // The entry passes the opened file as %f after the " -- " separator, with the double-click
    // word.
    EXPECT_NE(entry.find("\" double-click -- %f\n"), std::string::npos);
}

TEST_F(DesktopIntegration, RegistrationMakesVelmFilesOurs)
{
    ASSERT_EQ(registered.status, 0) << registered.output;
    // A real header: the 16-byte magic, then the rest of the 4096 bytes.
    std::string header = "/nimbrelitefile/";
    // Zero bytes fill the header out to 4096 after the magic.
    header.resize(4096, '\0');
    std::ofstream(root / "report.pdf.AAAAAAAAAAAA.velm", std::ios::binary) << header << "payload";
    std::ofstream(root / "renamed-without-extension", std::ios::binary) << header;
    EXPECT_EQ(mimeTypeOf(root / "report.pdf.AAAAAAAAAAAA.velm"), "application/x-velmora");
    EXPECT_EQ(mimeTypeOf(root / "renamed-without-extension"), "application/x-velmora"); // by the magic alone
    std::ofstream(root / "plain.txt") << "hello\n";
    EXPECT_EQ(mimeTypeOf(root / "plain.txt"), "text/plain");

    // The default application for the type must be the installed desktop entry, as seen through
    // the private XDG directories.
    const Result def = run("xdg-mime query default application/x-velmora");
    EXPECT_EQ(def.output, "velmora.desktop\n");
    EXPECT_TRUE(fs::exists(data("applications/velmora.desktop")));
    EXPECT_TRUE(fs::exists(data("icons/hicolor/256x256/apps/velmora.png")));
}

TEST_F(DesktopIntegration, FileManagersFindTheirItems)
{
    ASSERT_EQ(registered.status, 0) << registered.output;
    EXPECT_TRUE(fs::exists(data("kio/servicemenus/velmora-velm.desktop")));
    EXPECT_TRUE(fs::exists(data("kservices5/ServiceMenus/velmora-encrypt.desktop")));
    EXPECT_TRUE(fs::exists(data("nemo/actions/velmora-bunch-encrpt.nemo_action")));
    // Either route for the Nautilus items is accepted, since registration may place a script or an
    // extension.
    EXPECT_TRUE(fs::exists(data("nautilus/scripts/Velmora/Encrypt")) ||
                fs::exists(data("nautilus-python/extensions/velmora-nautilus.py")));
    // The extension must at least byte-compile under the system python3.
    const Result py = run("python3 -m py_compile " +
                          quote((prefix / "share/nautilus-python/extensions/velmora-nautilus.py").string()));
    EXPECT_EQ(py.status, 0) << py.output;
}

TEST_F(DesktopIntegration, ThunarActionsMergeWithoutDuplicatesAndUninstallCleanly)
{
    ASSERT_EQ(registered.status, 0) << registered.output;
    const fs::path uca = root / "config/Thunar/uca.xml";
    std::string text = readText(uca);
    // Five velmora actions plus the user's own one.
    EXPECT_EQ(count(text, "<unique-id>velmora-"), 5u);
    EXPECT_EQ(count(text, "<unique-id>1234-1</unique-id>"), 1u);

    ASSERT_EQ(installDesktop("--no-install").status, 0); // again: replaced, not added
    text = readText(uca);
    EXPECT_EQ(count(text, "<unique-id>velmora-"), 5u);
    EXPECT_EQ(count(text, "<unique-id>1234-1</unique-id>"), 1u);
    // Six actions after the second run: the five velmora ones replaced, plus the user's.
    EXPECT_EQ(count(text, "<action>"), 6u);

    const Result r = installDesktop("--uninstall");
    ASSERT_EQ(r.status, 0) << r.output;
    text = readText(uca);
    // Uninstall removes every occurrence of velmora and keeps the user's action.
    EXPECT_EQ(count(text, "velmora"), 0u);
    EXPECT_EQ(count(text, "<unique-id>1234-1</unique-id>"), 1u);
    EXPECT_FALSE(fs::exists(data("applications/velmora.desktop")));
    EXPECT_FALSE(fs::exists(data("nemo/actions/velmora-encrypt.nemo_action")));
    // report.pdf.AAAAAAAAAAAA.velm is the file RegistrationMakesVelmFilesOurs wrote into root.
    EXPECT_NE(mimeTypeOf(root / "report.pdf.AAAAAAAAAAAA.velm"), "application/x-velmora");

    ASSERT_EQ(installDesktop("--no-install").status, 0); // leave it registered for the other tests
}

// A stand-in velmora next to the installed launcher records its arguments.
class StandInVelmora {
public:
    // Writes a shell script named velmora beside the launcher that records each argument followed
    // by a NUL byte into a .part file and then renames it; the rename means the record file
    // appears only once it is complete.
    StandInVelmora(const fs::path& bin, const fs::path& recordFile)
        : program(bin / "velmora")
        , record(recordFile)
    {
        // Clears a record left by an earlier test, so arguments() cannot return stale arguments.
        fs::remove(record);
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > "
                               << quote(record.string()) << ".part && mv " << quote(record.string()) << ".part "
                               << quote(record.string()) << "\n";
        // owner_all grants read, write and execute to the owner only, which is enough for the
        // script to run.
        fs::permissions(program, fs::perms::owner_all);
    }
    // Removes only the script; the record file stays in root until TearDownTestSuite.
    ~StandInVelmora() { fs::remove(program); }

    // Polls up to 200 times 50 ms, 10 seconds, for the record; if it never appears, reading the
    // missing file gives an empty string.
    std::string arguments() const
    {
        for (int i = 0; i < 200 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return readText(record);
    }

private:
    fs::path program;
    fs::path record;
};

// Builds the same NUL-after-each-argument layout the script writes, so the comparison is byte for
// byte.
std::string nulJoined(std::initializer_list<std::string> args)
{
    std::string out;
    for (const auto& a : args)
        out += a + std::string(1, '\0');
    return out;
}

// A Nautilus script, as Nautilus runs it, reaches the program through the launcher.
TEST_F(DesktopIntegration, NautilusScriptStartsVelmoraWithTheSelection)
{
    StandInVelmora velmora(prefix / "bin", root / "argv");
    // A space, a semicolon and the rm text in the name must all reach the program inside one
    // argument.
    const fs::path file = root / "my file; rm -rf x.txt";
    std::ofstream(file) << "x";

    const Result r =
        run(quote((prefix / "share/velmora/nautilus-scripts/Encrypt").string()) + " " + quote(file.string()));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(velmora.arguments(), nulJoined({"--encrypt", "-f", file.string()}));
}

// Opening a .velm file through the desktop entry, as GIO-based file managers do.
TEST_F(DesktopIntegration, OpeningAVelmFileRunsDoubleClick)
{
    // gio is optional on the host, so its absence skips the test rather than failing it.
    if (run("command -v gio").status != 0)
        GTEST_SKIP() << "gio is not installed";
    StandInVelmora velmora(prefix / "bin", root / "argv-open");
    // A single quote, double quotes and $HOME in the name test the desktop entry's %f handling
    // through gio.
    const fs::path file = root / "it's \"quoted\" $HOME.pdf.AAAAAAAAAAAA.velm";
    // Only the 16-byte magic; the file need not be a full header for this launch.
    std::ofstream(file) << "/nimbrelitefile/";

    const Result r = run("gio launch " + quote((prefix / "share/applications/velmora.desktop").string()) + " " +
                         quote(file.string()));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(velmora.arguments(), nulJoined({"--double-click", "-f", file.string()}));
}

} // namespace
