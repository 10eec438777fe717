#ifndef FZIPCURSOR_H
#define FZIPCURSOR_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Buffered, bounds-checked reading of one region [begin, end) of an open file.
// Every read checks the region's end first and either delivers all requested
// bytes or none; positional reads (pread) let several cursors share one file
// descriptor, which the caller owns and keeps open. The buffer is never larger
// than the region.
class FileRegionCursor
{
public:
    FileRegionCursor(int fd, uint64_t begin, uint64_t end, size_t bufferSize = 64 * 1024);

    bool readU8(uint8_t& value);
    bool readU16(uint16_t& value);
    bool readU32(uint32_t& value);
    bool read(void* destination, size_t length);

    // The next buffered bytes of the region (at most maxLength), without
    // copying; false at the end of the region or on a read error. The bytes
    // stay valid until the next call on this cursor.
    bool nextChunk(const unsigned char*& data, size_t& length, size_t maxLength = SIZE_MAX);

    uint64_t position() const { return filePosition - (bufferEnd - bufferPos); }
    uint64_t remaining() const { return regionEnd - position(); }
    bool atEnd() const { return remaining() == 0; }
    // A read error of the file, as opposed to reaching the end of the region.
    bool ioError() const { return failed; }

private:
    bool fill();

    int fd;
    uint64_t regionEnd;
    uint64_t filePosition;
    std::vector<unsigned char> buffer;
    size_t bufferPos = 0;
    size_t bufferEnd = 0;
    bool failed = false;
};

#endif
