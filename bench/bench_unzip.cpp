// Throughput of the package checksum: the sliced form the extractor uses
// against the byte-at-a-time form that defines it. Extraction itself is
// measured against xz by bench/bench_unzip.sh.
#include "fzipcrc.h"
#include "fzipformat.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

const std::vector<unsigned char>& data()
{
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> v(16 * 1024 * 1024);
        std::mt19937 generator(1978);
        for (auto& b : v)
            b = static_cast<unsigned char>(generator());
        return v;
    }();
    return bytes;
}

void BM_CrcOneTable(benchmark::State& state)
{
    uint32_t table[256];
    FzipCrc32::buildTable(fzip::kCrcPolynomial, table);
    const auto& bytes = data();
    for (auto _ : state)
        benchmark::DoNotOptimize(FzipCrc32::oneTable(table, bytes.data(), bytes.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_CrcSliced(benchmark::State& state)
{
    const auto& bytes = data();
    for (auto _ : state) {
        FzipCrc32 crc(fzip::kCrcPolynomial);
        crc.update(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(crc.value());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

} // namespace

BENCHMARK(BM_CrcOneTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrcSliced)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
