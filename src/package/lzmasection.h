#ifndef LZMASECTION_H
#define LZMASECTION_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <lzma.h>

// An LZMA-alone section: properties byte, dictionary size, the 64-bit decoded
// size (of which the reader uses the low 32 bits) and the range-coded data.
// These two classes are the only code that talks to liblzma; they translate its
// return codes and know nothing of packages.
struct LzmaSectionHeader
{
    unsigned char properties = 0;
    uint32_t dictionarySize = 0;
    uint64_t decodedSizeField = 0;

    // The size the reader decodes: the low 32 bits of the size field.
    uint32_t decodedSize() const { return static_cast<uint32_t>(decodedSizeField); }

    static LzmaSectionHeader parse(const unsigned char bytes[13]);
    void serialize(unsigned char bytes[13]) const;
};

// Streaming decoder of one section. start() takes the 13 header bytes; decode()
// then turns range-coded input into output until decodedSize() bytes have come
// out. No end marker is needed; one right after the last byte is accepted.
class LzmaSectionDecoder
{
public:
    enum class Status {
        Ok, // made progress; call again with more input or more room
        Finished, // every decoded byte has been produced
        Truncated, // the input ended before the decoded size was reached
        Corrupt, // the data or the properties are invalid
        OutOfMemory, // the dictionary could not be allocated
    };

    LzmaSectionDecoder();
    ~LzmaSectionDecoder();
    LzmaSectionDecoder(const LzmaSectionDecoder&) = delete;
    LzmaSectionDecoder& operator=(const LzmaSectionDecoder&) = delete;

    // Largest dictionary the decoder allocates: that of the strongest xz and
    // LZMA SDK presets.
    static constexpr uint32_t kDictionaryLimit = 64 * 1024 * 1024;

    // The dictionary is the header's, at least 4 KiB and at most the decoded
    // size: memory follows what the encoder needed, never the package size. A
    // section needing more than kDictionaryLimit gives OutOfMemory.
    Status start(const LzmaSectionHeader& header);

    // Consumes from [in, in + inLength) and fills [out, out + outLength);
    // advances both. inputEnds says that no input follows the given bytes.
    Status decode(
        const unsigned char*& in, size_t& inLength, bool inputEnds, unsigned char*& out, size_t& outLength);

    uint64_t remaining() const { return remainingBytes; }

private:
    lzma_stream stream = LZMA_STREAM_INIT;
    uint64_t remainingBytes = 0;
};

// Streaming encoder of one section, without end marker: the caller writes the
// header last, once the decoded size is known (see headerFor()).
class LzmaSectionEncoder
{
public:
    LzmaSectionEncoder();
    ~LzmaSectionEncoder();
    LzmaSectionEncoder(const LzmaSectionEncoder&) = delete;
    LzmaSectionEncoder& operator=(const LzmaSectionEncoder&) = delete;

    // preset 0..9 as in xz; false when liblzma refuses it.
    bool start(uint32_t preset);
    // Feeds input (finish = no more input follows) and appends produced bytes
    // to out. False on an encoder error.
    bool encode(const void* in, size_t inLength, bool finish, std::string& out);
    // The section header for the bytes encoded so far.
    LzmaSectionHeader header() const;

    // One-shot helper: the whole section (header and data) for a stream.
    static bool encodeAll(const std::string& decoded, uint32_t preset, std::string& section);

private:
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_options_lzma options {};
    uint64_t consumed = 0;
};

#endif
