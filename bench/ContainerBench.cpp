// Whole-file encryption and decryption through ShareableFile, file I/O included: the current,
// authenticated format, and the older one's decryption. Files live in $VELMORA_BENCH_DIR, else
// /dev/shm (page cache only), else the temp directory. bench/format-speed.sh compares them with
// `openssl speed` on one core and measures peak memory per file size.
#include "container/FileAccessService.h"
#include "container/FileHeader.h"
#include "container/PayloadCipher.h"
#include "container/ShareableFile.h"
#include "pre/Aes.h"
#include "pre/UserAccount.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checked in order: the environment variable if it is set at all, then /dev/shm if it is writable,
// then the system temp directory.
QString benchDirectory()
{
    if (const char* dir = std::getenv("VELMORA_BENCH_DIR"))
        return QString::fromLocal8Bit(dir);
    if (QFileInfo("/dev/shm").isWritable())
        return "/dev/shm";
    return QDir::tempPath();
}

const UserAccount& benchAccount()
{
    // Built once, from a sign-in response assembled in place, and shared by every benchmark until
    // the program exits.
    static const std::unique_ptr<UserAccount> account = [] {
        auto a = std::make_unique<UserAccount>();
        web::json::value response = web::json::value::object();
        response[_XPLATSTR("public_key_required")] = web::json::value::boolean(true);
        response[_XPLATSTR("api_key")] = web::json::value::string(_XPLATSTR("bench"));
        response[_XPLATSTR("user_id")] = web::json::value::number(1);
        // Opening the keys derives the account's key material from the fixed address and password.
        a->openKeys(response, "bench@example.com", "bench password");
        return a;
    }();
    return *account;
}

// The owner never asks the server.
class NoServer : public FileAccessService {
public:
    std::string ReEncrypt(const FileHeader&) override { return std::string(); }
    void GrantAccess(const std::string&, const std::vector<std::string>&, const std::string&) override { }
};

bool writePlainFile(const QString& path, std::int64_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // One 1 MiB block, filled once from its index and written repeatedly.
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 + (i >> 9));
    // The last write is cut to what remains: 1.5 MiB gives one full block, then 512 KiB.
    for (std::int64_t written = 0; written < size;) {
        const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), size - written);
        if (file.write(block.data(), n) != n)
            return false;
        written += n;
    }
    return true;
}

void reportPeakMemory(benchmark::State& state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB. It is the peak of the whole
    // process so far, so a small size run after a large one still shows the larger peak.
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_EncryptFile(benchmark::State& state)
{
    const std::int64_t size = state.range(0);
    const QString plain = benchDirectory() + "/velmora-bench-encrypt.bin";
    if (!writePlainFile(plain, size)) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    const UserAccount& account = benchAccount();
    // Each pass encrypts the same plaintext; its output is removed untimed so the next pass writes
    // a fresh file.
    for (auto _ : state) {
        ShareableFile file(&account, plain.toStdString(), nullptr);
        if (!file.encrypt()) {
            state.SkipWithError(file.lastError().c_str());
            break;
        }
        state.PauseTiming();
        QFile::remove(QString::fromStdString(file.encryptedPath()));
        state.ResumeTiming();
    }
    // Throughput counts the plaintext size once per completed iteration.
    state.SetBytesProcessed(state.iterations() * size);
    reportPeakMemory(state);
    QFile::remove(plain);
}
BENCHMARK(BM_EncryptFile)->Arg(1 << 20)->Arg(256 << 20)->Arg(1 << 30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecryptFile(benchmark::State& state)
{
    const std::int64_t size = state.range(0);
    const QString plain = benchDirectory() + "/velmora-bench-decrypt.bin";
    if (!writePlainFile(plain, size)) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    const UserAccount& account = benchAccount();
    // Encrypted once, before timing; the plaintext is then removed, and each pass deletes it again
    // untimed so every decryption writes a new output file.
    ShareableFile source(&account, plain.toStdString(), nullptr);
    if (!source.encrypt()) {
        state.SkipWithError(source.lastError().c_str());
        return;
    }
    QFile::remove(plain);
    NoServer server;
    for (auto _ : state) {
        ShareableFile file(&account, source.encryptedPath(), nullptr);
        if (!file.decrypt(server)) {
            state.SkipWithError(file.lastError().c_str());
            break;
        }
        state.PauseTiming();
        QFile::remove(plain);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
    reportPeakMemory(state);
    QFile::remove(QString::fromStdString(source.encryptedPath()));
}
BENCHMARK(BM_DecryptFile)->Arg(1 << 20)->Arg(256 << 20)->Arg(1 << 30)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes `plain` as a file of the older format (version 1, AES-256-CBC chunks) the way the
// previous release did.
bool writeOlderFile(const QString& plain, const QString& velm, const UserAccount& account)
{
    // A version 1 header whose file key is wrapped with AES-ECB under the account's master key.
    FileHeader header = FileHeader::create(account);
    header.setVersion(FileHeader::Version1);
    header.setWrappedKey(aesEcbEncrypt(account.masterKey(), header.fileKey()));
    QFile in(plain);
    QFile out(velm);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The header bytes go first; the payload cipher then writes the encrypted body after them.
    const std::string bytes = header.toBytes();
    if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        return false;
    PayloadCipher(header.fileKey()).encrypt(in, out);
    return true;
}

void BM_DecryptFileV1(benchmark::State& state)
{
    const std::int64_t size = state.range(0);
    const QString plain = benchDirectory() + "/velmora-bench-v1.bin";
    const QString velm = plain + ".AAAAAAAAAAAA.velm";
    const UserAccount& account = benchAccount();
    // Both files are written before timing; the plaintext is removed so decryption has to recreate
    // it.
    if (!writePlainFile(plain, size) || !writeOlderFile(plain, velm, account)) {
        state.SkipWithError("cannot write the input files");
        return;
    }
    QFile::remove(plain);
    NoServer server;
    for (auto _ : state) {
        ShareableFile file(&account, velm.toStdString(), nullptr);
        if (!file.decrypt(server)) {
            state.SkipWithError(file.lastError().c_str());
            break;
        }
        state.PauseTiming();
        QFile::remove(plain);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
    reportPeakMemory(state);
    QFile::remove(velm);
}
// Only the 256 MiB size, which is enough to compare against the current format at the same size.
BENCHMARK(BM_DecryptFileV1)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: `openssl speed -evp aes-256-gcm -bytes 65536` on one core, run as a process.
// Its rate is reported as this benchmark's bytes_per_second counter.
void BM_OpenSslSpeedGcm(benchmark::State& state)
{
    // Skipped when no openssl executable is found on the PATH.
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty()) {
        state.SkipWithError("openssl not found");
        return;
    }
    double bytesPerSecond = 0;
    for (auto _ : state) {
        QProcess process;
        // With a single -bytes size, the output has one result line; -seconds 3 fixes the run
        // time.
        process.start(openssl, {"speed", "-elapsed", "-seconds", "3", "-evp", "aes-256-gcm", "-bytes", "65536"});
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("openssl speed failed");
            return;
        }
        // The last line: "AES-256-GCM  <rate>k", in thousands of bytes per second.
        const QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed().split('\n');
        // A last line "AES-256-GCM 1234567.89k" splits into two fields. value(1) takes the rate,
        // and a missing field gives an empty string, which converts to 0.
        const QString rate = lines.isEmpty() ? QString() : lines.last().split(' ', Qt::SkipEmptyParts).value(1);
        // Dropping the trailing k and multiplying by 1000 turns 1234567.89k into 1234567890 bytes
        // per second.
        bytesPerSecond = rate.left(rate.size() - 1).toDouble() * 1000.0;
    }
    state.counters["bytes_per_second"] = bytesPerSecond;
}
BENCHMARK(BM_OpenSslSpeedGcm)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
