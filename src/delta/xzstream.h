#ifndef KORVANE_DELTA_XZSTREAM_H
#define KORVANE_DELTA_XZSTREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>

// One .xz stream decoded under a memory limit. It only translates liblzma's
// return codes; liblzma's types stay in the .cpp.
class XzStreamDecoder
{
public:
    enum class Status {
        Ok, // made progress; call again with more input or more room
        End, // the stream is complete
        Corrupt, // not an .xz stream, or its data or check is broken
        OverMemoryLimit, // the stream needs more memory than the limit allows
        OutOfMemory, // the memory could not be allocated
    };

    XzStreamDecoder();
    ~XzStreamDecoder();
    XzStreamDecoder(const XzStreamDecoder&) = delete;
    XzStreamDecoder& operator=(const XzStreamDecoder&) = delete;

    Status start(uint64_t memoryLimit);
    // Consumes from [in, in + inLength) and fills [out, out + outLength);
    // advances both.
    Status decode(const unsigned char*& in, size_t& inLength, unsigned char*& out, size_t& outLength);

private:
    struct Stream;
    std::unique_ptr<Stream> stream;
};

#endif
