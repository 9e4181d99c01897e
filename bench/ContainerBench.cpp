// Whole-file encryption and decryption through ShareableFile, file I/O included.
// Files live in $VELMORA_BENCH_DIR, else /dev/shm (page cache only), else the temp directory.
#include "container/FileAccessService.h"
#include "container/ShareableFile.h"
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
    static const std::unique_ptr<UserAccount> account = [] {
        auto a = std::make_unique<UserAccount>();
        web::json::value response = web::json::value::object();
        response[_XPLATSTR("public_key_required")] = web::json::value::boolean(true);
        response[_XPLATSTR("api_key")] = web::json::value::string(_XPLATSTR("bench"));
        response[_XPLATSTR("user_id")] = web::json::value::number(1);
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
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 + (i >> 9));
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
BENCHMARK(BM_DecryptFile)->Arg(1 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: the openssl command line on the same data in the same directory, run as a
// process like a user would. Our file benchmarks should reach at least 80% of its throughput.
void openSslFile(benchmark::State& state, bool decrypt)
{
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty()) {
        state.SkipWithError("openssl not found");
        return;
    }
    const std::int64_t size = state.range(0);
    const QString plain = benchDirectory() + "/velmora-bench-openssl.bin";
    const QString encrypted = plain + ".enc";
    const QString output = plain + ".out";
    const QStringList key = {"-K", QString(64, '1'), "-iv", QString(32, '2')};
    if (!writePlainFile(plain, size)) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    auto run = [&](const QStringList& args) {
        QProcess process;
        process.start(openssl, args);
        return process.waitForFinished(-1) && process.exitCode() == 0;
    };
    if (decrypt && !run(QStringList{"enc", "-aes-256-cbc"} + key + QStringList{"-in", plain, "-out", encrypted})) {
        state.SkipWithError("openssl enc failed");
        return;
    }
    const QStringList args = decrypt
        ? QStringList{"enc", "-d", "-aes-256-cbc"} + key + QStringList{"-in", encrypted, "-out", output}
        : QStringList{"enc", "-aes-256-cbc"} + key + QStringList{"-in", plain, "-out", output};
    for (auto _ : state) {
        if (!run(args)) {
            state.SkipWithError("openssl enc failed");
            break;
        }
        state.PauseTiming();
        QFile::remove(output);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
    for (const QString& file : {plain, encrypted, output})
        QFile::remove(file);
}

void BM_OpenSslEncFile(benchmark::State& state)
{
    openSslFile(state, false);
}
BENCHMARK(BM_OpenSslEncFile)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenSslDecFile(benchmark::State& state)
{
    openSslFile(state, true);
}
BENCHMARK(BM_OpenSslDecFile)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
