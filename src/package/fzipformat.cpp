/*
 * Builds the byte strings of a package: the header, the table's count and its member entries, and
 * words the result codes. A table is tableCount() followed by one appendMemberEntry() per member;
 * keeping the count equal to the number of entries is up to the caller.
 */
#include "fzipformat.h"

namespace fzip {

const char* resultMeaning(int result)
{
    switch (result) {
    case Extracted:
        return "every member extracted";
    case MemberRejected:
        return "a member's file could not be created, or its name was rejected";
    case BadMagic:
        return "not a package (no magic number)";
    case BadChecksum:
        return "the body's checksum differs from the header's";
    case CannotOpen:
        return "the package cannot be opened for reading";
    case CannotDecode:
        return "the compressed section or the member table cannot be decoded";
    default:
        return "unknown result";
    }
}

std::string packageHeader(uint32_t bodyChecksum, uint32_t sectionLength)
{
    unsigned char header[kHeaderSize] = {};
    putLe32(header + kMagicOffset, kMagic);
    putLe32(header + kChecksumOffset, bodyChecksum);
    putLe32(header + kSectionLengthOffset, sectionLength);
    // The length is passed explicitly because the header contains zero bytes, which would end a C
    // string.
    return std::string(reinterpret_cast<const char*>(header), sizeof header);
}

bool appendMemberEntry(std::string& table, const std::string& name, uint32_t size)
{
    // The length is stored in one byte. Refusing before the first push_back leaves the table
    // unchanged.
    if (name.size() > kMaxNameLength)
        return false;
    // Name "a/b" with size 5 becomes 03 00 61 2F 62 05 00 00 00.
    table.push_back(static_cast<char>(name.size()));
    table.push_back('\0');
    table += name;
    unsigned char sizeBytes[4];
    putLe32(sizeBytes, size);
    table.append(reinterpret_cast<const char*>(sizeBytes), 4);
    return true;
}

std::string tableCount(uint16_t count)
{
    unsigned char bytes[2];
    putLe16(bytes, count);
    return std::string(reinterpret_cast<const char*>(bytes), 2);
}

} // namespace fzip
