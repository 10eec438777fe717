#ifndef FZIPDECODEDSTREAM_H
#define FZIPDECODEDSTREAM_H

#include "lzmasection.h"

#include <cstddef>
#include <cstdint>

class FileRegionCursor;

// The decoded stream of a package's section, read out in pieces of the
// caller's size. The cursor (the section's region of the file) is not owned.
class FzipDecodedStream
{
public:
    enum class Status { Ok, End, Failed };

    explicit FzipDecodedStream(FileRegionCursor& section);

    // Reads the section header and starts the decoder; false when the header
    // is missing, claims more than the format allows or cannot be decoded.
    bool start();

    // Fills up to length bytes; produced tells how many. End: nothing is left.
    Status read(unsigned char* destination, size_t length, size_t& produced);

    uint64_t remaining() const { return decoder.remaining(); }

private:
    FileRegionCursor& section;
    LzmaSectionDecoder decoder;
    const unsigned char* in = nullptr;
    size_t inLength = 0;
};

#endif
