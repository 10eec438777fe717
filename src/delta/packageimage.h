#ifndef KORVANE_DELTA_PACKAGEIMAGE_H
#define KORVANE_DELTA_PACKAGEIMAGE_H

#include "digest.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The image of a package: its member table and its decoded stream, stored
// uncompressed behind a 16-byte header. It is made from a package the same way
// on every machine (no encoder is involved), so a delta can rebuild it byte
// for byte, and it is what a delta starts from and what it rebuilds.
//
//   offset  size  field
//   0       8     magic "KZIMAGE" followed by the format version 1
//   8       4     T, the member table's length (little-endian)
//   12      4     C, the decoded stream's length (little-endian)
//   16      T     the member table, byte for byte as in the package
//   16 + T  C     the decoded stream
namespace fzimage {

constexpr unsigned char kMagic[8] = {'K', 'Z', 'I', 'M', 'A', 'G', 'E', 1};
constexpr size_t kHeaderSize = 16;
// The longest table a package can hold: the count, then 65535 entries of a
// 255-byte name with their four fixed bytes.
constexpr uint64_t kMaxTableLength = 2 + 65535ull * (2 + 255 + 4);
// The longest image: header, the longest table, the longest decoded stream.
constexpr uint64_t kMaxImageLength = kHeaderSize + kMaxTableLength + 0x7FFFFFFFull;

enum class Status {
    Ok,
    NotAPackage, // no magic number, or shorter than its header
    BadChecksum, // the package's body does not match its checksum
    Undecodable, // the section or the member table cannot be decoded
    ReadFailed, // the input could not be read
    WriteFailed, // the image could not be written
    NotAnImage, // an image file whose layout does not hold
};

const char* statusMeaning(Status status);

struct Layout
{
    uint32_t tableLength = 0;
    uint32_t contentLength = 0;
    uint64_t tableOffset() const { return kHeaderSize; }
    uint64_t contentOffset() const { return kHeaderSize + uint64_t(tableLength); }
    uint64_t imageLength() const { return contentOffset() + contentLength; }
};

// Writes the image of the package open at packageFd to outFd (from its current
// offset on, sequentially), after the package's own checks (magic number,
// checksum, a complete member table). sha256 gets the digest of what was
// written, length its size.
Status writeImage(int packageFd, int outFd, digest::Sha256* sha256 = nullptr, uint64_t* length = nullptr);

// Reads and checks the layout of the image open at fd: magic, lengths that add
// up to the file's size, a member table that holds every entry it counts.
Status readLayout(int fd, Layout& layout);

// Extracts the members of the image open at imageFd into destination (a path
// in the local 8-bit encoding) exactly as a package's are extracted, with the
// results of fzip::Result: an image whose layout does not hold counts as a
// section that cannot be decoded.
int extractImage(int imageFd, const std::string& destination);
// The same into an open folder (the caller's, left open).
int extractImage(int imageFd, int destinationFd);

} // namespace fzimage

#endif
