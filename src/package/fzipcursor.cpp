/*
 * Serves one region of a file out of a single buffer. fill() replaces the buffer with the next
 * pread block; read() copies from it and refills as often as needed, while nextChunk() hands out
 * the buffer itself. filePosition runs ahead to the end of what is buffered, so the logical
 * position is filePosition less the unread bytes. A failed read is remembered and stops later
 * refills.
 */
#include "fzipcursor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

// A reversed region collapses to an empty one, so regionEnd - begin cannot wrap. The buffer holds
// at least one byte even then.
FileRegionCursor::FileRegionCursor(int fd, uint64_t begin, uint64_t end, size_t bufferSize)
    : fd(fd)
    , regionEnd(std::max(begin, end))
    , filePosition(begin)
    , buffer(static_cast<size_t>(std::min<uint64_t>(bufferSize, std::max<uint64_t>(regionEnd - begin, 1))))
{
}

bool FileRegionCursor::fill()
{
    if (failed)
        return false;
    // Callers must have used up the buffer first; bytes still unread would be lost here.
    bufferPos = 0;
    bufferEnd = 0;
    const uint64_t left = regionEnd - filePosition;
    if (left == 0)
        return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    ssize_t got;
    do {
        got = ::pread(fd, buffer.data(), want, static_cast<off_t>(filePosition));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // The file ended before the region did (or could not be read).
        failed = true;
        return false;
    }
    bufferEnd = static_cast<size_t>(got);
    filePosition += bufferEnd;
    return true;
}

bool FileRegionCursor::read(void* destination, size_t length)
{
    if (length > remaining())
        return false;
    auto* out = static_cast<unsigned char*>(destination);
    while (length > 0) {
        if (bufferPos == bufferEnd && !fill())
            return false;
        const size_t n = std::min(length, bufferEnd - bufferPos);
        std::memcpy(out, buffer.data() + bufferPos, n);
        bufferPos += n;
        out += n;
        length -= n;
    }
    return true;
}

bool FileRegionCursor::readU8(uint8_t& value)
{
    return read(&value, 1);
}

bool FileRegionCursor::readU16(uint16_t& value)
{
    unsigned char b[2];
    if (!read(b, 2))
        return false;
    // Low byte first: 0x34, 0x12 gives 0x1234.
    value = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
}

bool FileRegionCursor::readU32(uint32_t& value)
{
    unsigned char b[4];
    if (!read(b, 4))
        return false;
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool FileRegionCursor::nextChunk(const unsigned char*& data, size_t& length, size_t maxLength)
{
    if (bufferPos == bufferEnd && !fill())
        return false;
    // A maxLength of 0 gives length 0 and so returns false, just like the end of the region.
    length = std::min(maxLength, bufferEnd - bufferPos);
    data = buffer.data() + bufferPos;
    bufferPos += length;
    return length > 0;
}
