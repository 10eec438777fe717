#ifndef FZIPFORMAT_H
#define FZIPFORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

// Layout of the package container: a 28-byte header, one LZMA-alone section
// holding every member's content back to back, then the member table. All
// integers are little-endian. No Qt here: the extractor, the packaging tool and
// the fuzzer share this code.
namespace fzip {

constexpr uint32_t kMagic = 0x19780625;
constexpr uint32_t kCrcPolynomial = 0x19780625;

constexpr size_t kHeaderSize = 28;
constexpr size_t kMagicOffset = 0;
constexpr size_t kChecksumOffset = 8;
constexpr size_t kSectionLengthOffset = 16;

// LZMA-alone section header: properties byte, dictionary size, decoded size.
constexpr size_t kSectionHeaderSize = 13;

// Member entry: name length, one unused byte, the name, the member size.
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxMembers = 0xFFFF;

// Sizes are 32-bit in the format, and the reader keeps every member and the
// decoded stream as a whole below 2 GiB.
constexpr uint64_t kMaxDecodedSize = 0x7FFFFFFF;

// Results of an extraction (CZQ_Fzip::Unzip2).
enum Result : int {
    Extracted = 1,
    MemberRejected = 0, // a member's file could not be created, or its name was rejected
    BadMagic = -1, // not a package (also shorter than the header)
    BadChecksum = -2, // the body's checksum differs from the header's
    CannotOpen = -3, // the package cannot be opened for reading
    CannotDecode = -4, // the section or the table cannot be decoded, or a working file failed
};

// One English sentence for a result, for command-line tools and logs.
const char* resultMeaning(int result);

inline void putLe16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void putLe32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void putLe64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline uint32_t getLe32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The 28 header bytes of a package with the given body checksum and section
// length (the fields the reader does not use are zero).
std::string packageHeader(uint32_t bodyChecksum, uint32_t sectionLength);

// Appends one member entry to a table under construction. The name is stored
// as given (at most kMaxNameLength bytes; longer names return false).
bool appendMemberEntry(std::string& table, const std::string& name, uint32_t size);

// The two count bytes that start a table.
std::string tableCount(uint16_t count);

} // namespace fzip

#endif
