// A signed package checked and extracted, the two ways the updater has done
// it: the signature checked on the file by its path and the package then
// extracted by its path again (a checksum pass, then the decoding), against
// one open file whose signature check feeds the container's checksum, so
// that the extraction only decodes. The Check rows leave the decoding out:
// the signature check followed by the checksum pass the extraction makes,
// against the signature check that computes the checksum as it reads, which
// is all that the two ways differ in. The package, its signature and the
// trusted key come from bench/bench_unzip.sh (KORVANE_BENCH_PACKAGE,
// KORVANE_BENCH_SIGNATURE, KORVANE_BENCH_PUBLIC_KEY); without them the rows
// are skipped.
#include "fzipcrc.h"
#include "fzipcursor.h"
#include "fzipextractor.h"
#include "fzipfile.h"
#include "fzipformat.h"
#include "packageverification.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Inputs
{
    std::string package;
    std::string signature;
    std::string key;
    std::string destination;
    bool usable() const { return !package.empty() && !signature.empty() && !key.empty(); }
};

const Inputs& inputs()
{
    static const Inputs given = [] {
        const auto value = [](const char* name) {
            const char* text = std::getenv(name);
            return std::string(text ? text : "");
        };
        Inputs read {value("KORVANE_BENCH_PACKAGE"), value("KORVANE_BENCH_SIGNATURE"),
            value("KORVANE_BENCH_PUBLIC_KEY"), value("KORVANE_BENCH_PACKAGE") + ".extracted"};
        return read;
    }();
    return given;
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
        state.SkipWithError(
            "KORVANE_BENCH_PACKAGE, KORVANE_BENCH_SIGNATURE, KORVANE_BENCH_PUBLIC_KEY not set");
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
        return verifyPackageSignatureFile(given.package, given.signature, {given.key})
            == PackageSignatureCheck::Valid
            && FzipExtractor().extract(given.package, given.destination) == 1;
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
        const PackageSignatureCheck check
            = verifyPackageSignatureFd(package.get(), given.signature, {given.key}, {},
                [&checksum](const unsigned char* data, size_t length) { checksum.consume(data, length); });
        return check == PackageSignatureCheck::Valid
            && FzipExtractor().extract(package.get(), folder.get(), &checksum) == 1;
    });
}

void BM_CheckThenChecksumByPath(benchmark::State& state)
{
    run(state, [](const Inputs& given) {
        if (verifyPackageSignatureFile(given.package, given.signature, {given.key}) != PackageSignatureCheck::Valid)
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
            && verifyPackageSignatureFd(package.get(), given.signature, {given.key}, {},
                   [&checksum](const unsigned char* data, size_t length) { checksum.consume(data, length); })
                == PackageSignatureCheck::Valid;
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
