/*
 * Runs the built command-line tool as a child process and checks its line-based stdin/stdout
 * protocol against the reference vectors from preVectors(). Each test sends newline-ended lines to
 * one command (pubkey, rekey, reencrypt, open, open-reencrypted, seal, header) and then checks
 * exit status, stdout and stderr, mostly through expectOutput. The vectors hold binary values as
 * hex, and b64 turns them into the single Base64 line the tool prints, so a success is that line
 * plus a newline with empty stderr. The exit codes checked are 0 for success, 2 for malformed
 * input with exactly one error line, and 3 for a key that does not open the capsule.
 */
#include <gtest/gtest.h>

#include "container/FileHeader.h"
#include "tests/support/PreVectors.h"

#include <cpprest/json.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

// Outcome of one tool run. status stays -1 when the process did not exit normally, so a crash or
// kill never matches an expected exit code.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts the tool, writes all of input to its stdin and closes it, then waits up to a minute for
// it to exit. A start or finish timeout is recorded as a test failure, but whatever output was
// captured is still returned.
Result runTool(const QStringList& args, const std::string& input)
{
    QProcess process;
    process.start(VELMORA_TOOL_PATH, args);
    EXPECT_TRUE(process.waitForStarted(10000));
    process.write(input.data(), static_cast<qint64>(input.size()));
    // Closing the write channel lets the tool's reader reach end of input. Without it the tool
    // would keep waiting for more lines and the finish wait would time out.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    Result result;
    // exitCode is only meaningful after a normal exit, so any other ending is reported as -1.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

// Single-argument form that ends each line with a newline. For example, {"a", "b"} becomes the
// input "a\nb\n".
Result runTool(const std::string& command, const std::vector<std::string>& lines)
{
    std::string input;
    for (const auto& line : lines)
        input += line + "\n";
    return runTool(QStringList{QString::fromStdString(command)}, input);
}

// Reads a JSON string node as UTF-8. as_string throws if the node is not a string, so a wrongly
// typed vector fails the test.
std::string text(const web::json::value& node)
{
    return utility::conversions::to_utf8string(node.as_string());
}

// A hexadecimal vector as the Base64 line the tool reads and writes.
std::string b64(const web::json::value& node)
{
    return QByteArray::fromHex(QByteArray::fromStdString(text(node))).toBase64().toStdString();
}

const web::json::value& scenario()
{
    // The scenario object holds seeds A and B, the capsule, the re-encryption key rk, the file key
    // and the expected outputs that the tests below compare against.
    return preVectors().at(U("scenario"));
}

// Searches the seed records by seed text. It throws instead of returning a fallback, so a seed
// missing from the vectors fails the test at once.
const web::json::value& seedRecord(const std::string& seedText)
{
    for (const auto& seed : preVectors().at(U("seeds")).as_array()) {
        if (text(seed.at(U("seed_text"))) == seedText)
            return seed;
    }
    throw std::runtime_error("seed not in the vectors");
}

// Defines success: exit 0, exactly the expected line plus one newline on stdout, and nothing on
// stderr. On a status mismatch the tool's stderr is printed to show its reason.
void expectOutput(const Result& r, const std::string& expectedLine)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expectedLine + "\n");
    EXPECT_EQ(r.err, "");
}

// Every seed in the vectors must produce its own reference public key.
TEST(VelmoraToolTest, PubkeyReproducesEveryReferencePublicKey)
{
    for (const auto& seed : preVectors().at(U("seeds")).as_array())
        expectOutput(runTool("pubkey", {text(seed.at(U("seed_text")))}), b64(seed.at(U("public_key"))));
}

// Runs the whole chain against fixed bytes. A's seed with B's public key gives rk, rk transforms
// A's capsule, B opens the result and A opens the original. Because each output is compared with a
// vector, the test catches byte differences, not just failed round trips.
TEST(VelmoraToolTest, ReferenceScenarioByteForByte)
{
    const std::string seedA = text(scenario().at(U("seed_A")));
    const std::string seedB = text(scenario().at(U("seed_B")));
    const std::string capsule = b64(scenario().at(U("capsule")));
    const std::string rk = b64(scenario().at(U("rk")));
    const std::string reEncrypted = b64(scenario().at(U("re_encrypted_capsule")));

    expectOutput(runTool("rekey", {seedA, b64(seedRecord(seedB).at(U("public_key")))}), rk);
    expectOutput(runTool("reencrypt", {rk, capsule}), reEncrypted);
    expectOutput(runTool("open-reencrypted", {seedB, reEncrypted}), b64(scenario().at(U("opened_by_B"))));
    expectOutput(runTool("open", {seedA, capsule}), b64(scenario().at(U("opened_by_A"))));

    // The key beginning with two zero bytes comes back as all 32 bytes.
    const auto& zero = preVectors().at(U("zero_prefixed_key"));
    expectOutput(runTool("open", {seedA, b64(zero.at(U("capsule")))}), b64(zero.at(U("file_key"))));
}

// Swaps the holders of two well-formed inputs: A opens the re-encrypted capsule and B opens A's
// capsule. Both must exit 3 with exactly the line "wrong key" and no output, which keeps this case
// apart from status 2 for malformed input.
TEST(VelmoraToolTest, WrongKeyExitsWithStatus3)
{
    const std::string seedA = text(scenario().at(U("seed_A")));
    const std::string seedB = text(scenario().at(U("seed_B")));
    for (const auto& r : {runTool("open-reencrypted", {seedA, b64(scenario().at(U("re_encrypted_capsule")))}),
                          runTool("open", {seedB, b64(scenario().at(U("capsule")))})}) {
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "wrong key\n");
        EXPECT_EQ(r.out, "");
    }
}

// Sealing is randomized, so its output cannot be compared with a vector. Instead, two seals of the
// same key must differ, and the capsule must open both directly for A and through rk for B.
TEST(VelmoraToolTest, SealedKeysOpenForTheOwnerAndThroughReEncryption)
{
    const std::string seedA = text(scenario().at(U("seed_A")));
    const std::string seedB = text(scenario().at(U("seed_B")));
    const std::string pkA = b64(seedRecord(seedA).at(U("public_key")));
    const std::string fileKey = b64(scenario().at(U("file_key")));

    const Result first = runTool("seal", {pkA, fileKey});
    const Result second = runTool("seal", {pkA, fileKey});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out, second.out) << "every seal draws a fresh k";
    // Drops the trailing newline so the capsule can be passed back in as an input line.
    const std::string capsule = first.out.substr(0, first.out.size() - 1);
    // The decoded capsule must be 2160 bytes long whatever randomness the seal used.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(capsule)).size(), 2160);

    expectOutput(runTool("open", {seedA, capsule}), fileKey);
    const Result reEncrypted = runTool("reencrypt", {b64(scenario().at(U("rk"))), capsule});
    ASSERT_EQ(reEncrypted.status, 0) << reEncrypted.err;
    expectOutput(runTool("open-reencrypted", {seedB, reEncrypted.out.substr(0, reEncrypted.out.size() - 1)}), fileKey);
}

// Uses the second seed followed by CRLF and blank lines. The tool must still read exactly one seed
// line and succeed.
TEST(VelmoraToolTest, AcceptsCarriageReturnsAndTrailingBlankLines)
{
    const auto& seed = preVectors().at(U("seeds")).at(1);
    const Result r = runTool(QStringList{"pubkey"}, text(seed.at(U("seed_text"))) + "\r\n\r\n\n");
    expectOutput(r, b64(seed.at(U("public_key"))));
}

// One malformed call. what labels the failure, args is the command line and input is the stdin
// text.
struct BadCase {
    const char* what;
    QStringList args;
    std::string input;
};

// Every case must exit 2, print nothing on stdout and print exactly one newline-ended line on
// stderr.
TEST(VelmoraToolTest, BadInputExitsWithStatus2AndOneErrorLine)
{
    const std::string seedA = text(scenario().at(U("seed_A")));
    const std::string pkA = b64(seedRecord(seedA).at(U("public_key")));
    const std::string capsule = b64(scenario().at(U("capsule")));
    // Upper-casing the hex seed must make it invalid, so seeds are accepted only in lower-case
    // hex.
    std::string upper = seedA;
    for (char& c : upper)
        c = static_cast<char>(toupper(c));
    // 31 bytes is one short of the 32-byte file key checked elsewhere in this file.
    const std::string shortKey = QByteArray(31, 'k').toBase64().toStdString();
    // 640 bytes of 0x01 decode as valid Base64 but must still be refused as a re-encryption key.
    const std::string offTwist = QByteArray(640, '\x01').toBase64().toStdString();
    // 32 zero bytes end in "AA=", and "AB=" decodes to the same bytes with unused bits set.
    std::string nonCanonical = QByteArray(32, '\0').toBase64().toStdString();
    nonCanonical[nonCanonical.size() - 2] = 'B';

    const BadCase cases[] = {
        {"no command", {}, ""},
        {"unknown command", {"frobnicate"}, ""},
        {"command in upper case", {"PUBKEY"}, seedA + "\n"},
        {"no input", {"pubkey"}, ""},
        {"seed in upper case", {"pubkey"}, upper + "\n"},
        {"seed too short", {"pubkey"}, seedA.substr(1) + "\n"},
        {"seed not hex", {"pubkey"}, "g" + seedA.substr(1) + "\n"},
        {"extra line", {"pubkey"}, seedA + "\n" + seedA + "\n"},
        {"missing line", {"rekey"}, seedA + "\n"},
        {"not base64", {"seal"}, pkA + "\n" + "!!!!\n"},
        {"base64 with a blank inside", {"open"}, seedA + "\n" + capsule.substr(0, 8) + " " + capsule.substr(8) + "\n"},
        {"non-canonical base64", {"seal"}, pkA + "\n" + nonCanonical + "\n"},
        {"file key of 31 bytes", {"seal"}, pkA + "\n" + shortKey + "\n"},
        {"truncated capsule", {"open"}, seedA + "\n" + capsule.substr(0, capsule.size() - 4) + "\n"},
        {"public key given as capsule", {"reencrypt"}, b64(scenario().at(U("rk"))) + "\n" + pkA + "\n"},
        {"re-encryption key off the twist", {"reencrypt"}, offTwist + "\n" + capsule + "\n"},
        {"header without a file", {"header"}, ""},
    };
    for (const auto& c : cases) {
        const Result r = runTool(c.args, c.input);
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        ASSERT_FALSE(r.err.empty()) << c.what;
        // find returns the first newline. It equals size() - 1 only when the single newline is the
        // last character, so the message is one line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": " << r.err;
    }
}

// Builds a header with FileHeader, appends 16 payload bytes and writes it to a file. The header
// command must print version, owner id, file id and key hash as one JSON line. key_hash is a fixed
// value for the scenario capsule stored in the header.
TEST(VelmoraToolTest, HeaderPrintsTheFieldsAsJson)
{
    QTemporaryDir dir;
    FileHeader header;
    // A negative owner id checks that the sign survives the trip through the header bytes and
    // JSON.
    header.setOwnerId(-5);
    header.setFileId("\x01\x02\x03\x04\x05\x06\x07\x08\x09");
    header.setCapsule(QByteArray::fromHex(QByteArray::fromStdString(text(scenario().at(U("capsule"))))).toStdString());
    const std::string bytes = header.toBytes() + std::string(16, 'p');
    const QString path = dir.filePath("a.txt.AQIDBAUGBwgJ.velm");
    {
        // The inner scope closes the QFile, so all bytes are on disk before the tool reads the
        // path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    const Result r = runTool(QStringList{"header", path}, "");
    expectOutput(r,
                 "{\"version\":1,\"owner_id\":-5,\"file_id\":\"AQIDBAUGBwgJ\","
                 "\"key_hash\":\"g4AnAFYVyDqSu9jI1hnxK/rzcsRTHoJ3qwn/ojVq2og=\"}");

    const QString shortPath = dir.filePath("short.velm");
    {
        QFile file(shortPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Only 4095 bytes are written. This cut-short file and a path that does not exist must
        // both exit 2 with a message and no output.
        file.write(bytes.data(), 4095);
    }
    for (const QString& bad : {shortPath, dir.filePath("missing.velm")}) {
        const Result failed = runTool(QStringList{"header", bad}, "");
        EXPECT_EQ(failed.status, 2);
        EXPECT_EQ(failed.out, "");
        EXPECT_FALSE(failed.err.empty());
    }
}

} // namespace
