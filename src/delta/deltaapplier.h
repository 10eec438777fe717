#ifndef KORVANE_DELTA_DELTAAPPLIER_H
#define KORVANE_DELTA_DELTAAPPLIER_H

#include "deltaformat.h"
#include "digest.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class XzStreamDecoder;

// Where the rebuilt image goes, sequentially.
class DeltaOutput
{
public:
    virtual ~DeltaOutput() = default;
    virtual bool write(const unsigned char* data, size_t length) = 0;
};

// Writes to a file descriptor that the caller owns.
class FdDeltaOutput : public DeltaOutput
{
public:
    explicit FdDeltaOutput(int fd)
        : fd(fd)
    {
    }
    bool write(const unsigned char* data, size_t length) override;

private:
    int fd;
};

// The image a delta starts from: an open file (not owned) read by position,
// with the length and SHA-256 its maker measured.
struct DeltaBase
{
    int fd = -1;
    uint64_t length = 0;
    digest::Sha256 sha256 {};
};

struct DeltaLimits
{
    // The longest result accepted: the signed length of what the delta rebuilds.
    uint64_t maxResultLength = 0;
    // Everything the applier allocates, its buffers and the decoder's
    // dictionary together; a delta that needs more is refused.
    uint64_t memoryCeiling = 0;
};

// Applies a delta as a codec does: start(), then the delta's bytes through
// feed() in pieces of any size as they arrive, then finish(). Memory is the
// three fixed buffers plus the xz decoder's dictionary, whatever the sizes of
// the base and the result; the base is read by position, the result written
// in order. The first failure is final: every later call returns it.
class DeltaApplier
{
public:
    enum class Status {
        Ok, // consumed; feed more or finish
        Finished, // the result is complete and matches the digest in the delta
        Corrupt, // not a delta, broken data, records that break the format, or a result that differs
        WrongBase, // the delta starts from another image than the base given
        OverBounds, // the result would be longer than the limit
        OutOfMemory, // the delta needs more memory than the ceiling, or it could not be allocated
        Truncated, // the delta ended before its result was complete
        ReadFailed, // the base could not be read
        WriteFailed, // the output refused the result
    };

    static constexpr size_t kBufferSize = 256 * 1024;
    // The default ceiling: the largest dictionary the encoder uses (64 MiB)
    // with liblzma's own overhead and the buffers.
    static constexpr uint64_t kDefaultMemoryCeiling = 72ull * 1024 * 1024;

    DeltaApplier(const DeltaBase& base, DeltaOutput& output, const DeltaLimits& limits);
    ~DeltaApplier();
    DeltaApplier(const DeltaApplier&) = delete;
    DeltaApplier& operator=(const DeltaApplier&) = delete;

    Status start();
    Status feed(const unsigned char* data, size_t length);
    // The delta has ended: Finished when the result is whole and right.
    Status finish();

    // Valid once the header has been fed.
    const fzdelta::Header& header() const { return deltaHeader; }
    uint64_t produced() const { return resultPosition; }
    // The result's length and hashes, computed as it was written, once
    // finish() returned Finished: what a target check compares, without
    // reading the result back.
    const digest::FileDigests& result() const { return resultDigests; }

    static const char* statusMeaning(Status status);

private:
    enum class Phase { Header, Control, Add, Copy, Done };

    Status fail(Status failure);
    Status takeHeader();
    Status decodeInput(const unsigned char* data, size_t length);
    Status takeRecords(const unsigned char* data, size_t length);
    Status takeControlByte(unsigned char byte);
    Status emit(const unsigned char* data, size_t length);

    DeltaBase base;
    DeltaOutput& output;
    DeltaLimits limits;
    Status state = Status::Ok;
    bool started = false;
    Phase phase = Phase::Header;

    fzdelta::Header deltaHeader;
    unsigned char headerBytes[fzdelta::kHeaderSize] = {};
    size_t headerFill = 0;

    std::unique_ptr<XzStreamDecoder> decoder;
    bool streamEnded = false;
    std::vector<unsigned char> decoded;
    std::vector<unsigned char> baseBytes;
    std::vector<unsigned char> sum;

    uint64_t numbers[3] = {};
    int numberIndex = 0;
    int numberShift = 0;
    int recordsSeen = 0;
    uint64_t addLeft = 0;
    uint64_t copyLeft = 0;
    int64_t seek = 0;
    uint64_t basePosition = 0;
    uint64_t resultPosition = 0;
    digest::Sha256Stream resultSha;
    digest::Sha512Stream resultSha512;
    digest::FileDigests resultDigests;
};

#endif
