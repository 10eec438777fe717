#include "deltaformat.h"

#include <cstring>

namespace fzdelta {

namespace {

uint64_t getLe64(const unsigned char* p)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

void appendLe64(std::string& out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>(value >> (8 * i));
}

} // namespace

bool Header::parse(const unsigned char bytes[kHeaderSize])
{
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return false;
    baseLength = getLe64(bytes + 8);
    std::memcpy(baseSha256.data(), bytes + 16, 32);
    resultLength = getLe64(bytes + 48);
    std::memcpy(resultSha256.data(), bytes + 56, 32);
    return true;
}

std::string Header::serialize() const
{
    std::string out(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
    appendLe64(out, baseLength);
    out.append(reinterpret_cast<const char*>(baseSha256.data()), baseSha256.size());
    appendLe64(out, resultLength);
    out.append(reinterpret_cast<const char*>(resultSha256.data()), resultSha256.size());
    return out;
}

void appendNumber(std::string& out, uint64_t value)
{
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

} // namespace fzdelta
