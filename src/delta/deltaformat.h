#ifndef KORVANE_DELTA_DELTAFORMAT_H
#define KORVANE_DELTA_DELTAFORMAT_H

#include "digest.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A delta turns the image of one package (the base) into the image of another
// (the result). Layout, integers little-endian:
//
//   offset  size  field
//   0       8     magic "KZDELTA" followed by the format version 1
//   8       8     the base image's length
//   16      32    the base image's SHA-256
//   48      8     the result image's length
//   56      32    the result image's SHA-256
//   88      ...   one xz stream to the end of the file, holding the records
//
// A record, once decompressed: three LEB128 numbers, the add length A, the
// copy length C and the seek S (zigzag-encoded, signed), then A difference
// bytes and C literal bytes. The result grows by A bytes, each the sum
// (modulo 256) of a difference byte and the base byte at the base position,
// which then advances by A; then by the C literal bytes; then the base
// position moves by S. The base position starts at 0 and never leaves the
// base; records end exactly at the result's length.
namespace fzdelta {

constexpr unsigned char kMagic[8] = {'K', 'Z', 'D', 'E', 'L', 'T', 'A', 1};
constexpr size_t kHeaderSize = 88;
// A LEB128 number of 64 bits takes at most ten bytes.
constexpr size_t kMaxNumberLength = 10;

struct Header
{
    uint64_t baseLength = 0;
    digest::Sha256 baseSha256 {};
    uint64_t resultLength = 0;
    digest::Sha256 resultSha256 {};

    // False when the magic number or the version differ.
    bool parse(const unsigned char bytes[kHeaderSize]);
    std::string serialize() const;
};

inline uint64_t zigzag(int64_t value)
{
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

inline int64_t unzigzag(uint64_t value)
{
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

void appendNumber(std::string& out, uint64_t value);

} // namespace fzdelta

#endif
