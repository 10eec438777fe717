// Fuzzes the delta applier. Each input runs three ways: as a delta; with the
// header's base fields mended to name the fixed base, so that the records are
// reached; and as the raw records themselves, put through xz here behind a
// header made for them (the first two bytes give the result's length), so
// that mutations reach the record parser without breaking xz's check. The
// applier must never write more than the result's length nor more than its
// limit, and its status must stay final once it failed.
#include "deltaapplier.h"
#include "deltaformat.h"

#include <lzma.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The base every seed was made against: 4096 bytes of a linear
// congruential sequence (fuzz/make-seeds writes the same).
std::vector<unsigned char> baseBytes()
{
    std::vector<unsigned char> bytes(4096);
    uint32_t x = 1978;
    for (auto& byte : bytes) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
}

DeltaBase& base()
{
    static DeltaBase base = [] {
        const std::vector<unsigned char> bytes = baseBytes();
        DeltaBase made;
        made.fd = ::memfd_create("fuzz-delta-base", MFD_CLOEXEC);
        if (made.fd < 0 || ::write(made.fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            std::abort();
        made.length = bytes.size();
        digest::Sha256Stream sha;
        sha.update(bytes.data(), bytes.size());
        made.sha256 = sha.final();
        return made;
    }();
    return base;
}

class BoundedOutput : public DeltaOutput
{
public:
    bool write(const unsigned char*, size_t length) override
    {
        written += length;
        return true;
    }
    uint64_t written = 0;
};

constexpr uint64_t kLimit = 1 << 20;

void apply(const unsigned char* data, size_t size)
{
    BoundedOutput output;
    DeltaApplier applier(base(), output, DeltaLimits {kLimit, 8ull * 1024 * 1024});
    DeltaApplier::Status status = applier.start();
    // Pieces of uneven sizes, as a download delivers them.
    size_t at = 0;
    for (size_t piece = 1; status == DeltaApplier::Status::Ok && at < size; piece = piece * 3 % 1021 + 1) {
        const size_t take = std::min(piece, size - at);
        status = applier.feed(data + at, take);
        at += take;
    }
    if (status == DeltaApplier::Status::Ok)
        status = applier.finish();
    if (output.written > kLimit || output.written != applier.produced()
        || (status != DeltaApplier::Status::Corrupt && applier.produced() > applier.header().resultLength))
        std::abort();
    if (status != DeltaApplier::Status::Ok && applier.feed(data, size > 0 ? 1 : 0) != status)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    apply(data, size);
    if (size >= fzdelta::kHeaderSize) {
        std::vector<unsigned char> mended(data, data + size);
        fzdelta::Header header;
        if (header.parse(mended.data())) {
            header.baseLength = base().length;
            header.baseSha256 = base().sha256;
            const std::string bytes = header.serialize();
            std::copy(bytes.begin(), bytes.end(), mended.begin());
            apply(mended.data(), mended.size());
        }
    }
    if (size >= 2) {
        fzdelta::Header header;
        header.baseLength = base().length;
        header.baseSha256 = base().sha256;
        header.resultLength = uint64_t(data[0]) | uint64_t(data[1]) << 8;
        std::string delta = header.serialize();
        std::vector<uint8_t> compressed(lzma_stream_buffer_bound(size - 2) + 1);
        size_t written = 0;
        if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, data + 2, size - 2, compressed.data(),
                &written, compressed.size())
            != LZMA_OK)
            std::abort();
        delta.append(reinterpret_cast<const char*>(compressed.data()), written);
        apply(reinterpret_cast<const unsigned char*>(delta.data()), delta.size());
    }
    return 0;
}
