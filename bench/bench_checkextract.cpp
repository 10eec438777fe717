// A package checked against its target and extracted, the two ways the
// updater has done it: the check on the file by its path and the package then
// extracted by its path again (a checksum pass, then the decoding), against
// one open file whose check feeds the container's checksum, so that the
// extraction only decodes. The Check rows leave the decoding out: the check
// followed by the checksum pass the extraction makes, against the check that
// computes the checksum as it reads, which is all that the two ways differ
// in. The package comes from bench/bench_unzip.sh (KORVANE_BENCH_PACKAGE);
// its target (length and SHA-512, as korvane-pack release lists them) is
// made here. Without it the rows are skipped.
#include "fzipcrc.h"
#include "fzipcursor.h"
#include "fzipextractor.h"
#include "fzipfile.h"
#include "fzipformat.h"
#include "trustcrypto.h"
#include "updatetargets.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kTarget[] = "packages/bench.fzip";

struct Inputs
{
    std::string package;
    std::string destination;
    trust::TargetsSigned targets;
    bool usable() const { return !targets.targets.empty(); }
};

const Inputs& inputs()
{
    static const Inputs given = [] {
        const char* text = std::getenv("KORVANE_BENCH_PACKAGE");
        Inputs read;
        read.package = text ? text : "";
        read.destination = read.package + ".extracted";
        const fzip::FileDescriptor file(::open(read.package.c_str(), O_RDONLY | O_CLOEXEC));
        trust::StreamDigests digests(false, true);
        if (file.get() >= 0 && trust::digestFile(file.get(), UINT64_MAX, digests) == trust::DigestRead::Complete) {
            trust::TargetFile& target = read.targets.targets[kTarget];
            target.length = int64_t(digests.length());
            std::string sha256;
            digests.finish(&sha256, &target.hashes["sha512"]);
        }
        return read;
    }();
    return given;
}

// The check on an open package, as PackageInstaller::TargetCheck makes it.
bool isItsTarget(int fd, const Inputs& given, const trust::ChunkSink& alsoRead = {})
{
    return trust::checkPackageTarget(given.targets, kTarget, fd, alsoRead) == trust::PackageCheck::Valid;
}

// The check on the file by its path: opened for it alone.
bool isItsTarget(const Inputs& given)
{
    const fzip::FileDescriptor file(::open(given.package.c_str(), O_RDONLY | O_CLOEXEC));
    return file.get() >= 0 && isItsTarget(file.get(), given);
}

bool removeTree(const std::string& path)
{
    return std::system(("rm -rf '" + path + "'").c_str()) == 0;
}

// Every iteration extracts into a folder that does not exist yet.
template<typename Road>
void run(benchmark::State& state, Road road)
{
    const Inputs& given = inputs();
    if (!given.usable()) {
        state.SkipWithError("KORVANE_BENCH_PACKAGE not set, or not readable");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(given.destination);
        state.ResumeTiming();
        if (!road(given)) {
            state.SkipWithError("the package was refused");
            return;
        }
    }
    removeTree(given.destination);
}

void BM_CheckThenExtractByPath(benchmark::State& state)
{
    run(state, [](const Inputs& given) {
        return isItsTarget(given) && FzipExtractor().extract(given.package, given.destination) == 1;
    });
}

void BM_CheckAndExtractOneDescriptor(benchmark::State& state)
{
    run(state, [](const Inputs& given) {
        const fzip::FileDescriptor package(::open(given.package.c_str(), O_RDONLY | O_CLOEXEC));
        if (package.get() < 0 || ::mkdir(given.destination.c_str(), 0700) != 0)
            return false;
        const fzip::FileDescriptor folder(
            ::open(given.destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        FzipBodyChecksum checksum;
        return isItsTarget(package.get(), given,
                   [&checksum](const unsigned char* data, size_t length) { checksum.consume(data, length); })
            && FzipExtractor().extract(package.get(), folder.get(), &checksum) == 1;
    });
}

void BM_CheckThenChecksumByPath(benchmark::State& state)
{
    run(state, [](const Inputs& given) {
        if (!isItsTarget(given))
            return false;
        // The extractor's checksum pass: the body in 256 KiB positional reads.
        const fzip::FileDescriptor package(::open(given.package.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat status;
        if (package.get() < 0 || ::fstat(package.get(), &status) != 0)
            return false;
        FileRegionCursor body(package.get(), fzip::kHeaderSize, uint64_t(status.st_size), 256 * 1024);
        FzipCrc32 crc(fzip::kCrcPolynomial);
        const unsigned char* chunk = nullptr;
        size_t length = 0;
        while (body.nextChunk(chunk, length))
            crc.update(chunk, length);
        benchmark::DoNotOptimize(crc.value());
        return !body.ioError();
    });
}

void BM_CheckFeedingChecksum(benchmark::State& state)
{
    run(state, [](const Inputs& given) {
        const fzip::FileDescriptor package(::open(given.package.c_str(), O_RDONLY | O_CLOEXEC));
        FzipBodyChecksum checksum;
        const bool valid = package.get() >= 0
            && isItsTarget(package.get(), given,
                [&checksum](const unsigned char* data, size_t length) { checksum.consume(data, length); });
        benchmark::DoNotOptimize(checksum.value());
        return valid;
    });
}

} // namespace

BENCHMARK(BM_CheckThenChecksumByPath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckFeedingChecksum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckThenExtractByPath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckAndExtractOneDescriptor)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
