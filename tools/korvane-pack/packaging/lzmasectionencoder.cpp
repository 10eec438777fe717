/*
 * Compresses one section with liblzma's raw LZMA1 encoder and builds the matching header
 * separately. start() must succeed before encode(), and header() belongs after the last encode(),
 * since it combines the options set by start() with the byte count that encode() adds up.
 * encodeAll() runs these steps in order for input held in memory and puts the header in front of
 * the data.
 */
#include "lzmasectionencoder.h"

#include "fzipformat.h"

#include <lzma.h>

struct LzmaSectionEncoder::Stream
{
    lzma_stream lzma = LZMA_STREAM_INIT;
    lzma_options_lzma options {};
};

LzmaSectionEncoder::LzmaSectionEncoder()
    : stream(new Stream)
{
}

LzmaSectionEncoder::~LzmaSectionEncoder()
{
    lzma_end(&stream->lzma);
}

bool LzmaSectionEncoder::start(uint32_t preset)
{
    // Releases an earlier encoder first, so that the same object can be started again.
    lzma_end(&stream->lzma);
    stream->lzma = LZMA_STREAM_INIT;
    consumed = 0;
    lzma_options_lzma& options = stream->options;
    if (lzma_lzma_preset(&options, preset))
        return false;
    // LZMA1EXT without LZMA_LZMA1EXT_ALLOW_EOPM writes no end marker: the size
    // lives in the section header.
    options.ext_flags = 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_raw_encoder(&stream->lzma, filters) == LZMA_OK;
}

bool LzmaSectionEncoder::encode(const void* in, size_t inLength, bool finish, std::string& out)
{
    lzma_stream& lzma = stream->lzma;
    lzma.next_in = static_cast<const uint8_t*>(in);
    lzma.avail_in = inLength;
    unsigned char chunk[64 * 1024];
    for (;;) {
        lzma.next_out = chunk;
        lzma.avail_out = sizeof chunk;
        const lzma_ret ret = lzma_code(&lzma, finish ? LZMA_FINISH : LZMA_RUN);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - lzma.avail_out);
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK)
            return false;
        // Without finish, spare output space and no input left mean the encoder is done for now;
        // with finish the loop runs on to LZMA_STREAM_END.
        if (lzma.avail_in == 0 && lzma.avail_out != 0 && !finish)
            break;
    }
    consumed += inLength;
    return true;
}

LzmaSectionHeader LzmaSectionEncoder::header() const
{
    const lzma_options_lzma& options = stream->options;
    LzmaSectionHeader header;
    // Packs three settings into one byte: lc 3, lp 0 and pb 2 give (2 * 5 + 0) * 9 + 3 = 93.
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
