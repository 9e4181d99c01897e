// GoogleTest before cpprestsdk: the latter defines a macro U that breaks gtest templates.
#include <gtest/gtest.h>

#include "api/FileActions.h"
#include "api/FileBatch.h"
#include "api/RestApi.h"
#include "pre/UserAccount.h"
#include "tests/support/FileContents.h"
#include "tests/support/PrivateUserEnvironment.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The progress window of a batch: records every call in order and whether it came on the
// window's own thread.
class RecordingWindow : public QObject, public FileProgress {
    Q_OBJECT
public:
    // Each progress call is stored as a short tag, along with "turn <name>" entries that the
    // batch's onTurn hook adds, all in arrival order. filesShown reads this sequence to rebuild
    // which file was on screen.
    std::vector<std::string> calls;
    // Once any call arrives on a thread other than the window's own, this flag stays true for the
    // rest of the run.
    bool offThread = false;

    void record(const std::string& call)
    {
        // thread() is the thread the window was created on, which is the test thread here. A call
        // that comes from a worker makes currentThread() differ and sets the flag.
        offThread = offThread || QThread::currentThread() != thread();
        calls.push_back(call);
    }

public slots:
    // Each slot records only the kind of call. Percentages are dropped because the tests check
    // only the order of calls, not their values.
    void AddFileToProcess(int count) override { record("add " + std::to_string(count)); }
    void CurrentFileProcessPercent(int) override { record("percent"); }
    void CurrentFileProcessFinished() override { record("finished"); }
};

// What a loop over the files would have shown, from the calls: per file its name, then
// "add 1", percentages, "finished". Returns the names in the order they were shown and fails
// the test when the calls of two files interleave.
std::vector<std::string> filesShown(const std::vector<std::string>& calls)
{
    std::vector<std::string> names;
    // True between a file's "add 1" and its "finished", meaning that file's progress is in flight.
    bool open = false;
    for (const auto& call : calls) {
        // rfind(x, 0) == 0 is a prefix test, and substr(5) removes "turn ". A turn that is not
        // followed by "add 1" is accepted, which is how a file that fails before any progress
        // shows up.
        if (call.rfind("turn ", 0) == 0) {
            EXPECT_FALSE(open) << "a file's progress starts before the previous one finished";
            names.push_back(call.substr(5));
        } else if (call == "add 1") {
            EXPECT_FALSE(open);
            open = true;
        } else if (call == "finished") {
            EXPECT_TRUE(open);
            open = false;
        } else {
            // Any other tag, such as "percent" or an add with a count other than 1, must fall
            // inside an open file.
            EXPECT_TRUE(open) << call;
        }
    }
    // A file whose progress never finished also fails the test.
    EXPECT_FALSE(open);
    return names;
}

// Builds deterministic bytes where byte i is the low byte of i*31 + seed*7. For example, seed 1
// gives 7, 38, 69 and so on, so two files of the same size still differ when their seeds differ.
std::string bytesOf(std::size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 31 + static_cast<std::size_t>(seed) * 7);
    return bytes;
}

// A signed-in owner with locally made keys and a server client whose queue lives in the test
// directory (registration is queued; no request leaves the machine).
class FileBatchTest : public ::testing::Test {
protected:
    // root is initialised from user, so user must be declared first. The reply makes openKeys
    // generate keys locally, as a first sign-in would.
    FileBatchTest()
        : root(user.dir().file("work"))
    {
        fs::create_directories(root);
        web::json::value reply = web::json::value::object();
        reply[U("public_key_required")] = web::json::value::boolean(true);
        reply[U("api_key")] = web::json::value::string(U("batch-test"));
        reply[U("user_id")] = web::json::value::number(static_cast<int64_t>(42));
        account.openKeys(reply, "owner@example.org", "owner password");
        RestApi::Options options;
        options.urls = ApiUrls("https://127.0.0.1:9/api/", "https://portal.example.test/", "https://127.0.0.1:9/");
        options.queuePath = user.dir().file("delayedRequests");
        api = std::make_unique<RestApi>(&account, options);
        actions = std::make_unique<FileActions>(account, *api);
    }

    std::string path(const std::string& name) const { return root + "/" + name; }

    // Runs a batch of four workers over `paths` with `window` recording; returns the outcomes
    // in the order they were delivered.
    std::vector<FileBatch::Outcome> run(const std::vector<std::string>& paths, RecordingWindow& window,
                                        const FileBatch::Step& step)
    {
        // Four workers let later, smaller files finish before earlier ones. onTurn writes into the
        // same calls vector as the progress slots, so names and progress can be lined up.
        FileBatch batch(&window, 4);
        batch.onTurn = [&window](const std::string& name) { window.record("turn " + name); };
        std::vector<FileBatch::Outcome> outcomes;
        batch.run(paths, step, [&](const FileBatch::Outcome& outcome) { outcomes.push_back(outcome); });
        // Runs any events still queued on this thread before the recorded calls and outcomes are
        // returned.
        QCoreApplication::processEvents();
        return outcomes;
    }

    FileBatch::Step encryptStep()
    {
        return [this](const std::string& file, FileWindow progress) -> std::optional<std::string> {
            return actions->encrypt(file, progress, nullptr, false);
        };
    }
    FileBatch::Step decryptStep()
    {
        return [this](const std::string& file, FileWindow progress) { return actions->decrypt(file, progress, false); };
    }

    // Declaration order matters. root's initialiser reads user, and actions refers to account and
    // *api, so actions is declared last and destroyed first.
    PrivateUserEnvironment user;
    std::string root;
    UserAccount account;
    std::unique_ptr<RestApi> api;
    std::unique_ptr<FileActions> actions;
};

// Returns "" for success and the reason of a FileActions::Failed for expected failures. Any other
// std::exception is prefixed with "unexpected: " so a comparison with "" shows it. Exceptions that
// do not derive from std::exception propagate out of this helper.
std::string reasonOf(const FileBatch::Outcome& outcome)
{
    if (!outcome.error)
        return {};
    try {
        std::rethrow_exception(outcome.error);
    } catch (const FileActions::Failed& failed) {
        return failed.reason();
    } catch (const std::exception& error) {
        return std::string("unexpected: ") + error.what();
    }
}

TEST_F(FileBatchTest, ManyFilesRoundTripWithOutcomesAndProgressInTheirOrder)
{
    std::vector<std::string> plain;
    std::vector<std::string> contents;
    for (int i = 0; i < 12; ++i) {
        // Sizes vary so that later files finish before earlier ones.
        plain.push_back(path("file" + std::to_string(i) + ".bin"));
        // Sizes fall from 1,080,000 bytes for file0 to 90,011 bytes for file11. Later files are
        // therefore smaller and can finish first, which tests the batch's ordering.
        contents.push_back(bytesOf(static_cast<std::size_t>((12 - i) * 90000 + i), i));
        writeFile(plain.back(), contents.back());
    }

    RecordingWindow encryptWindow;
    const auto encrypted = run(plain, encryptWindow, encryptStep());
    ASSERT_EQ(encrypted.size(), plain.size());
    std::vector<std::string> velm;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Outcomes must arrive in input order even when workers finish out of order.
        EXPECT_EQ(encrypted[i].path, plain[i]);
        EXPECT_TRUE(encrypted[i].started);
        EXPECT_EQ(reasonOf(encrypted[i]), "");
        ASSERT_TRUE(encrypted[i].output);
        velm.push_back(*encrypted[i].output);
        EXPECT_TRUE(fs::exists(velm.back()));
    }
    // Each file's progress is shown whole, in input order, with no interleaving between files.
    EXPECT_EQ(filesShown(encryptWindow.calls), plain);
    EXPECT_FALSE(encryptWindow.offThread);

    for (const auto& file : plain)
        fs::remove(file);
    RecordingWindow decryptWindow;
    const auto decrypted = run(velm, decryptWindow, decryptStep());
    ASSERT_EQ(decrypted.size(), velm.size());
    for (std::size_t i = 0; i < velm.size(); ++i) {
        ASSERT_TRUE(decrypted[i].output) << reasonOf(decrypted[i]);
        EXPECT_EQ(*decrypted[i].output, plain[i]);
        EXPECT_EQ(readFile(plain[i]), contents[i]);
    }
    EXPECT_EQ(filesShown(decryptWindow.calls), velm);
}

TEST_F(FileBatchTest, OneFailingFileAmongManyFailsAloneAndInItsPlace)
{
    std::vector<std::string> plain;
    for (int i = 0; i < 10; ++i) {
        plain.push_back(path("doc" + std::to_string(i) + ".txt"));
        writeFile(plain.back(), bytesOf(50000, i));
    }
    RecordingWindow window;
    auto outcomes = run(plain, window, encryptStep());
    std::vector<std::string> velm;
    for (const auto& outcome : outcomes)
        velm.push_back(outcome.output.value_or(""));

    // Decrypting: a truncated file (fails reading its header, before any progress), a file that
    // is not there, and garbage with the right name, among good ones.
    const std::string truncated = velm[3];
    // Keeps only the first 100 bytes of the encrypted file.
    writeFile(truncated, readFile(truncated).substr(0, 100));
    const std::string garbage = path("noise.txt.AAAAAAAAAAAAAAAAAAAAAA.velm");
    writeFile(garbage, bytesOf(70000, 99));
    velm.insert(velm.begin() + 6, garbage);
    velm.insert(velm.begin() + 1, path("missing.txt.AAAAAAAAAAAAAAAAAAAAAA.velm"));
    for (const auto& file : plain)
        fs::remove(file);

    RecordingWindow decryptWindow;
    outcomes = run(velm, decryptWindow, decryptStep());
    ASSERT_EQ(outcomes.size(), velm.size());
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].path, velm[i]);
        if (outcomes[i].error) {
            EXPECT_FALSE(outcomes[i].output);
            failed.push_back(outcomes[i].path);
        } else {
            ASSERT_TRUE(outcomes[i].output);
            EXPECT_TRUE(fs::exists(*outcomes[i].output));
        }
    }
    EXPECT_EQ(failed, (std::vector<std::string>{velm[1], truncated, garbage}));
    EXPECT_TRUE(fs::exists(truncated)) << "a failed file is left as it was";
    // The names are not compared here. The call only runs the interleaving checks inside
    // filesShown.
    filesShown(decryptWindow.calls);
}

TEST_F(FileBatchTest, AStopLetsNoFurtherFileStartAndLeavesThemAlone)
{
    std::vector<std::string> plain;
    for (int i = 0; i < 6; ++i) {
        plain.push_back(path("stop" + std::to_string(i) + ".txt"));
        writeFile(plain.back(), "stop " + std::to_string(i));
    }
    // No progress window and a single worker, so the files are asked about one after another.
    FileBatch batch(nullptr, 1);
    int asked = 0;
    // The hook returns false for the first two asks and true from the third onward. With one
    // worker this means files 0 and 1 start and files 2 through 5 do not.
    batch.stopRequested = [&asked] { return ++asked > 2; };
    std::vector<FileBatch::Outcome> outcomes;
    batch.run(plain, encryptStep(), [&](const FileBatch::Outcome& outcome) { outcomes.push_back(outcome); });

    // Files that never started still get an outcome, with started false and no output or error.
    ASSERT_EQ(outcomes.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(outcomes[i].started, i < 2) << i;
        EXPECT_EQ(outcomes[i].output.has_value(), i < 2) << i;
        EXPECT_FALSE(outcomes[i].error);
        // All six plaintexts, started or not, still hold their original contents.
        EXPECT_EQ(readFile(plain[i]), "stop " + std::to_string(i));
    }
}

TEST(FileBatch, WhateverAStepThrowsReachesTheCallerAndAThrowingDeliverEndsTheBatch)
{
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h"};
    // Three workers, yet the delivered order must still match names exactly.
    FileBatch batch(nullptr, 3);
    std::vector<std::string> seen;
    batch.run(
        names,
        [](const std::string& name, FileWindow) -> std::optional<std::string> {
            if (name == "b")
                throw std::runtime_error("bad b");
            if (name == "e")
                throw 5;
            return name + "!";
        },
        [&](const FileBatch::Outcome& outcome) {
            if (!outcome.error) {
                seen.push_back(*outcome.output);
                return;
            }
            try {
                std::rethrow_exception(outcome.error);
            } catch (const std::runtime_error& error) {
                seen.push_back(error.what());
            } catch (int code) {
                seen.push_back("int " + std::to_string(code));
            }
        });
    // Failures stay in their place in the order and do not stop the files after them.
    EXPECT_EQ(seen, (std::vector<std::string>{"a!", "bad b", "c!", "d!", "int 5", "f!", "g!", "h!"}));

    const auto throwingDeliver = [&] {
        batch.run(
            names, [](const std::string& name, FileWindow) -> std::optional<std::string> { return name; },
            [](const FileBatch::Outcome& outcome) {
                // When deliver throws at "b", the exception leaves run, and EXPECT_THROW checks
                // that it does.
                if (*outcome.output == "b")
                    throw std::logic_error("stop here");
            });
    };
    EXPECT_THROW(throwingDeliver(), std::logic_error);
}

} // namespace

#include "FileBatchTest.moc"
