#include "lzmasection.h"

#include "fzipformat.h"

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

LzmaSectionDecoder::LzmaSectionDecoder() = default;

LzmaSectionDecoder::~LzmaSectionDecoder()
{
    lzma_end(&stream);
}

LzmaSectionDecoder::Status LzmaSectionDecoder::start(const LzmaSectionHeader& header)
{
    lzma_end(&stream);
    stream = LZMA_STREAM_INIT;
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
    switch (lzma_raw_decoder(&stream, filters)) {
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
    stream.next_in = in;
    stream.avail_in = inLength;
    stream.next_out = out;
    stream.avail_out = room;
    const lzma_ret ret = lzma_code(&stream, inputEnds ? LZMA_FINISH : LZMA_RUN);

    const size_t consumed = inLength - stream.avail_in;
    const size_t produced = room - stream.avail_out;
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

LzmaSectionEncoder::LzmaSectionEncoder() = default;

LzmaSectionEncoder::~LzmaSectionEncoder()
{
    lzma_end(&stream);
}

bool LzmaSectionEncoder::start(uint32_t preset)
{
    lzma_end(&stream);
    stream = LZMA_STREAM_INIT;
    consumed = 0;
    if (lzma_lzma_preset(&options, preset))
        return false;
    // LZMA1EXT without LZMA_LZMA1EXT_ALLOW_EOPM writes no end marker: the size
    // lives in the section header.
    options.ext_flags = 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_raw_encoder(&stream, filters) == LZMA_OK;
}

bool LzmaSectionEncoder::encode(const void* in, size_t inLength, bool finish, std::string& out)
{
    stream.next_in = static_cast<const uint8_t*>(in);
    stream.avail_in = inLength;
    unsigned char chunk[64 * 1024];
    for (;;) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        const lzma_ret ret = lzma_code(&stream, finish ? LZMA_FINISH : LZMA_RUN);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - stream.avail_out);
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK)
            return false;
        if (stream.avail_in == 0 && stream.avail_out != 0 && !finish)
            break;
    }
    consumed += inLength;
    return true;
}

LzmaSectionHeader LzmaSectionEncoder::header() const
{
    LzmaSectionHeader header;
    header.properties = static_cast<unsigned char>((options.pb * 5 + options.lp) * 9 + options.lc);
    header.dictionarySize = options.dict_size;
    header.decodedSizeField = consumed;
    return header;
}

bool LzmaSectionEncoder::encodeAll(const std::string& decoded, uint32_t preset, std::string& section)
{
    LzmaSectionEncoder encoder;
    std::string data;
    if (!encoder.start(preset) || !encoder.encode(decoded.data(), decoded.size(), true, data))
        return false;
    unsigned char header[fzip::kSectionHeaderSize];
    encoder.header().serialize(header);
    section.assign(reinterpret_cast<const char*>(header), sizeof header);
    section += data;
    return true;
}
