#ifndef LZMASECTION_H
#define LZMASECTION_H

#include <cstddef>
#include <cstdint>
#include <memory>

// An LZMA-alone section: properties byte, dictionary size, the 64-bit decoded
// size (of which the reader uses the low 32 bits) and the range-coded data.
// The decoder here and the encoder of korvane-pack (LzmaSectionEncoder) are the
// only code that talks to liblzma for packages (deltas have their own .xz
// stream decoder, XzStreamDecoder in src/delta); they translate its return
// codes and know nothing of packages. liblzma's types stay in their .cpp files.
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
    struct Stream; // liblzma's stream, created with the decoder
    std::unique_ptr<Stream> stream;
    uint64_t remainingBytes = 0;
};

#endif
