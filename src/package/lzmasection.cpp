#include "lzmasection.h"

#include "fzipformat.h"

#include <lzma.h>

#include <algorithm>

namespace {

constexpr uint32_t kSmallestDictionary = 4096;

} // namespace

LzmaSectionHeader LzmaSectionHeader::parse(const unsigned char bytes[13])
{
    LzmaSectionHeader header;
    header.properties = bytes[0];
    header.dictionarySize = fzip::getLe32(bytes + 1);
    header.decodedSizeField = uint64_t(fzip::getLe32(bytes + 5)) | uint64_t(fzip::getLe32(bytes + 9)) << 32;
    return header;
}

void LzmaSectionHeader::serialize(unsigned char bytes[13]) const
{
    bytes[0] = properties;
    fzip::putLe32(bytes + 1, dictionarySize);
    fzip::putLe64(bytes + 5, decodedSizeField);
}

struct LzmaSectionDecoder::Stream
{
    lzma_stream lzma = LZMA_STREAM_INIT;
};

LzmaSectionDecoder::LzmaSectionDecoder()
    : stream(new Stream)
{
}

LzmaSectionDecoder::~LzmaSectionDecoder()
{
    lzma_end(&stream->lzma);
}

LzmaSectionDecoder::Status LzmaSectionDecoder::start(const LzmaSectionHeader& header)
{
    lzma_end(&stream->lzma);
    stream->lzma = LZMA_STREAM_INIT;
    remainingBytes = header.decodedSize();
    if (remainingBytes == 0)
        return Status::Finished;
    if (header.properties >= 9 * 5 * 5)
        return Status::Corrupt;

    lzma_options_lzma options {};
    options.lc = header.properties % 9;
    options.lp = (header.properties / 9) % 5;
    options.pb = header.properties / 45;
    // A stream never refers back further than its own length, so the decoded
    // size bounds the dictionary whatever the header claims.
    options.dict_size = std::min<uint64_t>(std::max(header.dictionarySize, kSmallestDictionary),
        std::max<uint64_t>(remainingBytes, kSmallestDictionary));
    // A hostile header could otherwise make a small package claim gigabytes.
    if (options.dict_size > kDictionaryLimit)
        return Status::OutOfMemory;

    // Plain LZMA1 decodes up to an end marker; the caller stops at the decoded
    // size, so a stream without a marker decodes as well.
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    switch (lzma_raw_decoder(&stream->lzma, filters)) {
    case LZMA_OK:
        return Status::Ok;
    case LZMA_MEM_ERROR:
        return Status::OutOfMemory;
    default:
        return Status::Corrupt;
    }
}

LzmaSectionDecoder::Status LzmaSectionDecoder::decode(
    const unsigned char*& in, size_t& inLength, bool inputEnds, unsigned char*& out, size_t& outLength)
{
    if (remainingBytes == 0)
        return Status::Finished;
    const size_t room = static_cast<size_t>(std::min<uint64_t>(outLength, remainingBytes));
    lzma_stream& lzma = stream->lzma;
    lzma.next_in = in;
    lzma.avail_in = inLength;
    lzma.next_out = out;
    lzma.avail_out = room;
    const lzma_ret ret = lzma_code(&lzma, inputEnds ? LZMA_FINISH : LZMA_RUN);

    const size_t consumed = inLength - lzma.avail_in;
    const size_t produced = room - lzma.avail_out;
    in += consumed;
    inLength -= consumed;
    out += produced;
    outLength -= produced;
    remainingBytes -= produced;

    // Whatever follows the last decoded byte (an end marker, padding) is not read.
    if (remainingBytes == 0)
        return Status::Finished;
    switch (ret) {
    case LZMA_OK:
    case LZMA_BUF_ERROR:
        if (inputEnds && inLength == 0 && produced == 0)
            return Status::Truncated;
        return Status::Ok;
    case LZMA_STREAM_END:
        // An end marker before the decoded size.
        return Status::Truncated;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
        return Status::OutOfMemory;
    default:
        return Status::Corrupt;
    }
}
