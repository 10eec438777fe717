#include "deltawriter.h"

#include "deltaformat.h"
#include "digest.h"
#include "fzipfile.h"

#include <divsufsort.h>
#include <divsufsort64.h>
#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

bool readWhole(const std::string& path, Bytes& bytes, std::string& error)
{
    fzip::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": cannot be read";
        return false;
    }
    try {
        bytes.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        error = path + ": not enough memory to hold it";
        return false;
    }
    if (!bytes.empty() && !fzip::preadAll(fd.get(), bytes.data(), bytes.size(), 0)) {
        error = path + ": cannot be read";
        return false;
    }
    return true;
}

digest::Sha256 sha256Of(const Bytes& bytes)
{
    digest::Sha256Stream sha;
    sha.update(bytes.data(), bytes.size());
    return sha.final();
}

// The records through an xz encoder into the delta file.
class RecordSink
{
public:
    RecordSink(int fd)
        : fd(fd)
    {
    }
    ~RecordSink() { lzma_end(&stream); }

    bool start(uint32_t preset)
    {
        return lzma_easy_encoder(&stream, preset | LZMA_PRESET_EXTREME, LZMA_CHECK_CRC64) == LZMA_OK;
    }

    bool put(const void* data, size_t length) { return code(data, length, LZMA_RUN); }
    bool finish() { return code(nullptr, 0, LZMA_FINISH); }

private:
    bool code(const void* data, size_t length, lzma_action action)
    {
        stream.next_in = static_cast<const uint8_t*>(data);
        stream.avail_in = length;
        for (;;) {
            stream.next_out = out;
            stream.avail_out = sizeof out;
            const lzma_ret ret = lzma_code(&stream, action);
            const size_t produced = sizeof out - stream.avail_out;
            if (produced > 0 && !fzip::writeAll(fd, out, produced))
                return false;
            if (ret == LZMA_STREAM_END)
                return true;
            if (ret != LZMA_OK)
                return false;
            if (stream.avail_in == 0 && action == LZMA_RUN && stream.avail_out != 0)
                return true;
        }
    }

    int fd;
    lzma_stream stream = LZMA_STREAM_INIT;
    uint8_t out[64 * 1024];
};

uint64_t matchLength(const unsigned char* a, uint64_t aLength, const unsigned char* b, uint64_t bLength)
{
    const uint64_t limit = std::min(aLength, bLength);
    uint64_t i = 0;
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

// The suffix of the base that shares the longest prefix with target, by
// binary search over the suffix array.
template<typename Index>
uint64_t longestMatch(const Index* sa, const Bytes& base, const unsigned char* target, uint64_t targetLength,
    uint64_t& position)
{
    const uint64_t n = base.size();
    uint64_t low = 0;
    uint64_t high = n - 1;
    while (high - low >= 2) {
        const uint64_t middle = low + (high - low) / 2;
        const uint64_t at = static_cast<uint64_t>(sa[middle]);
        if (std::memcmp(base.data() + at, target, static_cast<size_t>(std::min(n - at, targetLength))) < 0)
            low = middle;
        else
            high = middle;
    }
    const uint64_t lowAt = static_cast<uint64_t>(sa[low]);
    const uint64_t highAt = static_cast<uint64_t>(sa[high]);
    const uint64_t x = matchLength(base.data() + lowAt, n - lowAt, target, targetLength);
    const uint64_t y = matchLength(base.data() + highAt, n - highAt, target, targetLength);
    if (x > y) {
        position = lowAt;
        return x;
    }
    position = highAt;
    return y;
}

struct Record
{
    uint64_t resultStart = 0; // where the added stretch begins in the result
    uint64_t baseStart = 0; // and in the base
    uint64_t add = 0;
    uint64_t copy = 0;
    int64_t seek = 0;
};

class RecordWriter
{
public:
    RecordWriter(const Bytes& base, const Bytes& result, RecordSink& sink)
        : base(base)
        , result(result)
        , sink(sink)
    {
    }

    // A record that adds nothing folds its seek into the one before, so that
    // every record but the first makes the result longer.
    bool take(const Record& record)
    {
        if (havePending && record.add == 0 && record.copy == 0) {
            pending.seek += record.seek;
            return true;
        }
        if (havePending && !emit(pending))
            return false;
        pending = record;
        havePending = true;
        return true;
    }

    bool finish() { return !havePending || emit(pending); }

private:
    bool emit(const Record& record)
    {
        std::string control;
        fzdelta::appendNumber(control, record.add);
        fzdelta::appendNumber(control, record.copy);
        fzdelta::appendNumber(control, fzdelta::zigzag(record.seek));
        if (!sink.put(control.data(), control.size()))
            return false;
        unsigned char difference[64 * 1024];
        for (uint64_t done = 0; done < record.add;) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(record.add - done, sizeof difference));
            for (size_t i = 0; i < take; ++i)
                difference[i] = static_cast<unsigned char>(
                    result[record.resultStart + done + i] - base[record.baseStart + done + i]);
            if (!sink.put(difference, take))
                return false;
            done += take;
        }
        return record.copy == 0 || sink.put(result.data() + record.resultStart + record.add, record.copy);
    }

    const Bytes& base;
    const Bytes& result;
    RecordSink& sink;
    Record pending;
    bool havePending = false;
};

// bsdiff's scan: look for a stretch of the result that matches the base
// better (by more than 8 bytes) than simply going on from the last match
// does; then extend the last match forward and the new one backward as far
// as their bytes mostly agree, and settle the overlap.
template<typename Index>
bool diff(const Index* sa, const Bytes& base, const Bytes& result, RecordWriter& writer,
    const DeltaWriter::Progress& progress)
{
    const int64_t baseSize = static_cast<int64_t>(base.size());
    const int64_t resultSize = static_cast<int64_t>(result.size());
    int64_t scan = 0, length = 0, position = 0;
    int64_t lastScan = 0, lastPosition = 0, lastOffset = 0;
    int64_t reported = 0;
    while (scan < resultSize) {
        int64_t oldScore = 0;
        int64_t scoreScan = scan += length;
        for (; scan < resultSize; ++scan) {
            if (baseSize == 0) {
                length = 0;
            } else {
                uint64_t found = 0;
                length = static_cast<int64_t>(longestMatch(
                    sa, base, result.data() + scan, static_cast<uint64_t>(resultSize - scan), found));
                position = static_cast<int64_t>(found);
            }
            for (; scoreScan < scan + length; ++scoreScan)
                if (scoreScan + lastOffset < baseSize && base[scoreScan + lastOffset] == result[scoreScan])
                    ++oldScore;
            if ((length == oldScore && length != 0) || length > oldScore + 8)
                break;
            if (scan + lastOffset < baseSize && base[scan + lastOffset] == result[scan])
                --oldScore;
        }
        if (length == oldScore && scan != resultSize)
            continue;

        int64_t score = 0, bestForward = 0, forward = 0;
        for (int64_t i = 0; lastScan + i < scan && lastPosition + i < baseSize;) {
            if (base[lastPosition + i] == result[lastScan + i])
                ++score;
            ++i;
            if (score * 2 - i > bestForward * 2 - forward) {
                bestForward = score;
                forward = i;
            }
        }
        int64_t backward = 0;
        if (scan < resultSize) {
            int64_t bestBackward = 0;
            score = 0;
            for (int64_t i = 1; scan >= lastScan + i && position >= i; ++i) {
                if (base[position - i] == result[scan - i])
                    ++score;
                if (score * 2 - i > bestBackward * 2 - backward) {
                    bestBackward = score;
                    backward = i;
                }
            }
        }
        if (lastScan + forward > scan - backward) {
            const int64_t overlap = (lastScan + forward) - (scan - backward);
            int64_t best = 0, split = 0;
            score = 0;
            for (int64_t i = 0; i < overlap; ++i) {
                if (result[lastScan + forward - overlap + i] == base[lastPosition + forward - overlap + i])
                    ++score;
                if (result[scan - backward + i] == base[position - backward + i])
                    --score;
                if (score > best) {
                    best = score;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            backward -= split;
        }

        Record record;
        record.resultStart = static_cast<uint64_t>(lastScan);
        record.baseStart = static_cast<uint64_t>(lastPosition);
        record.add = static_cast<uint64_t>(forward);
        record.copy = static_cast<uint64_t>((scan - backward) - (lastScan + forward));
        record.seek = (position - backward) - (lastPosition + forward);
        if (!writer.take(record))
            return false;
        lastScan = scan - backward;
        lastPosition = position - backward;
        lastOffset = position - scan;
        if (progress && scan - reported >= (1 << 20)) {
            progress(static_cast<uint64_t>(scan), static_cast<uint64_t>(resultSize));
            reported = scan;
        }
    }
    return writer.finish();
}

template<typename Index, typename Sort>
bool diffWith(Sort sort, const Bytes& base, const Bytes& result, RecordWriter& writer,
    const DeltaWriter::Progress& progress, std::string& error)
{
    std::vector<Index> sa;
    try {
        sa.resize(std::max<size_t>(base.size(), 1));
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the suffix array of the base";
        return false;
    }
    if (!base.empty() && sort(base.data(), sa.data(), static_cast<Index>(base.size())) != 0) {
        error = "the suffix array of the base could not be made";
        return false;
    }
    if (!diff(sa.data(), base, result, writer, progress)) {
        error = "the delta could not be written";
        return false;
    }
    return true;
}

} // namespace

bool DeltaWriter::fail(const std::string& message)
{
    error = message;
    return false;
}

bool DeltaWriter::write(const std::string& basePath, const std::string& resultPath,
    const std::string& deltaPath, uint32_t preset, const Progress& progress)
{
    Bytes base, result;
    if (!readWhole(basePath, base, error) || !readWhole(resultPath, result, error))
        return false;

    fzdelta::Header header;
    header.baseLength = base.size();
    header.baseSha256 = sha256Of(base);
    header.resultLength = result.size();
    header.resultSha256 = sha256Of(result);

    const std::string partialPath = deltaPath + ".partial";
    ::unlink(partialPath.c_str());
    fzip::FileDescriptor out(::open(partialPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0)
        return fail(partialPath + ": " + std::strerror(errno));
    const std::string headerBytes = header.serialize();
    RecordSink sink(out.get());
    bool ok = fzip::writeAll(out.get(), headerBytes.data(), headerBytes.size()) && sink.start(preset);
    if (!ok)
        error = "the delta could not be started";
    RecordWriter writer(base, result, sink);
    if (ok) {
        ok = base.size() < size_t(std::numeric_limits<saidx_t>::max())
            ? diffWith<saidx_t>(divsufsort, base, result, writer, progress, error)
            : diffWith<saidx64_t>(divsufsort64, base, result, writer, progress, error);
    }
    if (ok && !sink.finish()) {
        ok = false;
        error = "the delta could not be written";
    }
    if (ok && !out.close()) {
        ok = false;
        error = partialPath + ": could not be written";
    }
    if (ok && ::rename(partialPath.c_str(), deltaPath.c_str()) != 0) {
        ok = false;
        error = deltaPath + ": " + std::strerror(errno);
    }
    if (!ok)
        ::unlink(partialPath.c_str());
    return ok;
}
