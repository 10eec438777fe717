#ifndef FZIPCRC_H
#define FZIPCRC_H

#include <cstddef>
#include <cstdint>
#include <memory>

// The package checksum: a most-significant-bit-first CRC-32 with initial value
// 0, no reflection of input or output and no final exclusive-or. FzipCrc32
// computes it incrementally eight bytes at a step (slice-by-8); oneTable() is
// the byte-at-a-time form that defines the result.
class FzipCrc32
{
public:
    struct Tables
    {
        uint32_t t[8][256];
    };

    explicit FzipCrc32(uint32_t polynomial);

    void update(const void* data, size_t length);
    uint32_t value() const { return crc; }

    // The 256-entry table of the byte-at-a-time form.
    static void buildTable(uint32_t polynomial, uint32_t table[256]);
    static uint32_t oneTable(const uint32_t table[256], const void* data, size_t length, uint32_t crc = 0);

    // One-shot checksum through the sliced tables.
    static uint32_t checksum(const void* data, size_t length, uint32_t polynomial);

private:
    // Shared, built once, for the package polynomial; built per object otherwise.
    static std::shared_ptr<const Tables> tablesFor(uint32_t polynomial);

    std::shared_ptr<const Tables> tables;
    uint32_t crc = 0;
};

#endif
