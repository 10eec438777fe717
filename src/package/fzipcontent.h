#ifndef FZIPCONTENT_H
#define FZIPCONTENT_H

#include "lzmasection.h"

#include <cstddef>
#include <cstdint>

class FileRegionCursor;

// The members' content back to back, as the member table walks it: read out
// in pieces of the caller's size.
class FzipContent
{
public:
    enum class Status { Ok, End, Failed };

    virtual ~FzipContent() = default;
    // Fills up to length bytes; produced tells how many. End: nothing is left.
    virtual Status read(unsigned char* destination, size_t length, size_t& produced) = 0;
    // Bytes left (as far as known before reading them).
    virtual uint64_t remaining() const = 0;
};

// The decoded stream of a package's section. The cursor (the section's
// region of the file) is not owned.
class FzipDecodedStream : public FzipContent
{
public:
    explicit FzipDecodedStream(FileRegionCursor& section);

    // Reads the section header and starts the decoder; false when the header
    // is missing, claims more than the format allows or cannot be decoded.
    bool start();

    Status read(unsigned char* destination, size_t length, size_t& produced) override;
    uint64_t remaining() const override { return decoder.remaining(); }

private:
    FileRegionCursor& section;
    LzmaSectionDecoder decoder;
    const unsigned char* in = nullptr;
    size_t inLength = 0;
};

// Content stored as it is, in a region of a file (an image's decoded stream).
// The cursor is not owned.
class FzipStoredContent : public FzipContent
{
public:
    explicit FzipStoredContent(FileRegionCursor& region)
        : region(region)
    {
    }
    Status read(unsigned char* destination, size_t length, size_t& produced) override;
    uint64_t remaining() const override;

private:
    FileRegionCursor& region;
};

#endif
