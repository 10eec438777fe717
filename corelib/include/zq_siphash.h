#ifndef ZQ_SIPHASH_H
#define ZQ_SIPHASH_H

#include <cstddef>
#include <cstdint>

// A 128-bit key of the keyed hash.
struct CZQ_HashKey
{
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};

// SipHash, by default with one compression and three finalisation rounds
// (SipHash-1-3): a keyed 64-bit hash whose values cannot be predicted, nor made
// to collide on purpose, without the key. Bytes may be added in pieces; the
// result is that of the whole message.
class CZQ_SipHash
{
public:
    explicit CZQ_SipHash(const CZQ_HashKey& key, int compressionRounds = 1, int finalRounds = 3);

    void Update(const void* pData, size_t size);
    // The hash of the bytes added so far; more may be added afterwards.
    uint64_t Final() const;

private:
    void Compress(uint64_t word);

    uint64_t m_V[4];
    uint64_t m_Tail = 0; // the bytes after the last whole word, little-endian
    uint64_t m_Length = 0;
    int m_CompressionRounds;
    int m_FinalRounds;
};

// SipHash-1-3 of one message.
uint64_t ZQ_SipHash13(const CZQ_HashKey& key, const void* pData, size_t size);

// A fresh key for hash tables that face input: derived from a random key drawn
// once per process and a number that changes with every call, so that neither
// the input nor an earlier key tells which names will collide.
CZQ_HashKey ZQ_NewHashKey();

#endif
