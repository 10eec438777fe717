/*
 * Computes a 32-bit CRC with the highest bit first, taking eight bytes per step through eight
 * tables and the rest byte by byte. The running value stays in the object, so data may arrive in
 * several update calls.
 */
#include "fzipcrc.h"

#include "fzipformat.h"

namespace {

std::shared_ptr<const FzipCrc32::Tables> makeTables(uint32_t polynomial)
{
    auto tables = std::make_shared<FzipCrc32::Tables>();
    FzipCrc32::buildTable(polynomial, tables->t[0]);
    // t[k][i] is the remainder of byte i followed by k zero bytes.
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) {
            // Appends one more zero byte to the remainder, the same step as in oneTable with a
            // data byte of 0.
            const uint32_t previous = tables->t[k - 1][i];
            tables->t[k][i] = (previous << 8) ^ tables->t[0][previous >> 24];
        }
    return tables;
}

inline uint32_t loadBigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

FzipCrc32::FzipCrc32(uint32_t polynomial)
    : tables(tablesFor(polynomial))
{
}

std::shared_ptr<const FzipCrc32::Tables> FzipCrc32::tablesFor(uint32_t polynomial)
{
    if (polynomial == fzip::kCrcPolynomial) {
        // Built once, on first use, and then shared; any other polynomial gets new tables for each
        // object.
        static const std::shared_ptr<const Tables> packageTables = makeTables(fzip::kCrcPolynomial);
        return packageTables;
    }
    return makeTables(polynomial);
}

void FzipCrc32::buildTable(uint32_t polynomial, uint32_t table[256])
{
    // Divides byte i bit by bit. For i = 1 the set bit reaches the top only in the eighth round,
    // so table[1] is the polynomial itself; table[0] is 0.
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        uint32_t r = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t t = r ^ c;
            r <<= 1;
            if (t & 0x80000000u)
                r ^= polynomial;
            c <<= 1;
        }
        table[i] = r;
    }
}

uint32_t FzipCrc32::oneTable(const uint32_t table[256], const void* data, size_t length, uint32_t crc)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i)
        crc = (crc << 8) ^ table[(crc >> 24) ^ p[i]];
    return crc;
}

void FzipCrc32::update(const void* data, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    const auto& t = tables->t;
    uint32_t r = crc;
    while (length >= 8) {
        // The running remainder only affects the first four bytes. The first byte has seven more
        // behind it and uses t[7], the last has none and uses t[0].
        const uint32_t high = r ^ loadBigEndian32(p);
        r = t[7][high >> 24] ^ t[6][(high >> 16) & 0xFF] ^ t[5][(high >> 8) & 0xFF] ^ t[4][high & 0xFF]
            ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        length -= 8;
    }
    // Takes the remaining 0 to 7 bytes: 20 bytes make two rounds above and leave 4 for here.
    crc = oneTable(t[0], p, length, r);
}

uint32_t FzipCrc32::checksum(const void* data, size_t length, uint32_t polynomial)
{
    FzipCrc32 crc(polynomial);
    crc.update(data, length);
    return crc.value();
}
