// A signed package checked and extracted, the two ways the updater has done
// it: the signature checked on the file by its path and the package then
// extracted by its path again (a checksum pass, then the decoding), against
// one open file whose signature check feeds the container's checksum, so
// that the extraction only decodes. The package, its signature and the
// trusted key come from bench/bench_unzip.sh (KORVANE_BENCH_PACKAGE,
// KORVANE_BENCH_SIGNATURE, KORVANE_BENCH_PUBLIC_KEY); without them the rows
// are skipped.
#include "fzipextractor.h"
#include "fzipfile.h"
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
    state.PauseTiming();
    removeTree(given.destination);
    state.ResumeTiming();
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

} // namespace

BENCHMARK(BM_CheckThenExtractByPath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckAndExtractOneDescriptor)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
